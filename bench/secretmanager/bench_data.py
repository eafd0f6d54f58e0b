#!/usr/bin/env python3
"""Data for the secret-read benchmark (wrk.sh).

  bench_data.py seed N        SQL of the folders and imports, then the seed document
                              of N secrets, separated by a line "--json--"
  bench_data.py pgbench LOG   a pgbench script replaying the statements that
                              PostgreSQL logged (log_min_duration_statement=0)
  bench_data.py trips STRACE PID PORT
                              the round trips that process PID made (strace -f
                              output of its reads and writes) on its connections
                              to port PORT on 127.0.0.1: a run of writes on one
                              connection up to the next read that returns data

The demo project (testdata/seed) gets, in environment dev, a folder /benchN with N
secrets: two tags and two metadata entries each (every tenth entry encrypted),
every fifth value naming a local secret and every tenth an absolute one in
/benchN-lib, which /benchN imports together with the root of prod.
"""
import json
import os
import re
import sys
import uuid

DEV = "7a1e0c3d-1111-4c3f-9e2d-000000000001"
PROD = "7a1e0c3d-1111-4c3f-9e2d-000000000002"
DEV_ROOT = "7a1e0c3d-2222-4c3f-9e2d-000000000001"


def seed(n):
    folder = str(uuid.uuid5(uuid.NAMESPACE_URL, f"bench{n}"))
    lib = str(uuid.uuid5(uuid.NAMESPACE_URL, f"bench{n}-lib"))
    sql = [
        f"INSERT INTO secret_folders (id, name, \"envId\", \"parentId\") VALUES "
        f"('{folder}', 'bench{n}', '{DEV}', '{DEV_ROOT}'), "
        f"('{lib}', 'bench{n}-lib', '{DEV}', '{DEV_ROOT}') ON CONFLICT (id) DO NOTHING;",
        f"INSERT INTO secret_imports (id, \"folderId\", \"importEnv\", \"importPath\", position) VALUES "
        f"('{uuid.uuid5(uuid.NAMESPACE_URL, f'imp{n}-1')}', '{folder}', '{DEV}', '/bench{n}-lib', 1), "
        f"('{uuid.uuid5(uuid.NAMESPACE_URL, f'imp{n}-2')}', '{folder}', '{PROD}', '/', 2) "
        f"ON CONFLICT (id) DO NOTHING;",
    ]
    tags = ["backend", "frontend", "infra", "payments", "search"]
    secrets = []
    libs = max(1, n // 10)
    for i in range(libs):
        secrets.append({"environment": "dev", "path": f"/bench{n}-lib", "key": f"LIB_{i}",
                        "value": f"lib-value-{i}", "tags": [tags[i % 5]]})
    for i in range(n - libs):
        value = f"value-{i}-" + "x" * 24
        if i % 5 == 1:
            value = f"prefix-${{KEY_{i - 1}}}-suffix"
        if i % 10 == 3:
            value = f"${{dev.bench{n}-lib.LIB_{i % libs}}}"
        secrets.append({
            "environment": "dev", "path": f"/bench{n}", "key": f"KEY_{i}", "value": value,
            "comment": f"comment {i}",
            "tags": [tags[i % 5], tags[(i + 2) % 5]],
            "metadata": [{"key": "owner", "value": f"team-{i % 7}"},
                         {"key": "rotation", "value": f"{i % 90}d", "encrypted": i % 10 == 0}],
        })
    print("\n".join(sql))
    print("--json--")
    print(json.dumps({"projectId": "demo-project", "secrets": secrets}))


def pgbench(log_path):
    # "LOG:  duration: 0.1 ms  execute kv_stmt_3: SELECT ..." (continuation lines
    # start with a tab), then "DETAIL:  parameters: $1 = '...', $2 = NULL".
    statements = []
    current = None
    for line in open(log_path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        m = re.search(r"LOG:  duration: [0-9.]+ ms  (?:execute [^:]+|statement|parse [^:]+|bind [^:]+): (.*)$", line)
        if m and (" execute " in line or " statement: " in line):
            current = {"sql": m.group(1), "params": {}}
            statements.append(current)
            continue
        if m:
            current = None
            continue
        if current is not None and line.startswith("\t"):
            current["sql"] += " " + line.strip()
            continue
        d = re.search(r"DETAIL:  parameters: (.*)$", line)
        if d and current is not None:
            for name, value in re.findall(r"\$(\d+) = (NULL|'(?:[^']|'')*')", d.group(1)):
                current["params"][int(name)] = value
            current = None
            continue
        current = None
    out = []
    for s in statements:
        sql = s["sql"]
        if sql.strip() in ("", ";", "BEGIN", "COMMIT", "ROLLBACK"):
            continue
        for n in sorted(s["params"], reverse=True):
            sql = sql.replace(f"${n}", s["params"][n])
        out.append(re.sub(r"\s+", " ", sql).strip().rstrip(";") + ";")
    print("\n".join(out))


def trips(strace_path, pid, port):
    # The process's sockets by inode, then the inodes of its TCP connections whose
    # remote end is the port (/proc/net/tcp: "local rem st ... inode").
    fds = {}
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            link = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        m = re.match(r"socket:\[(\d+)\]$", link)
        if m:
            fds[int(fd)] = m.group(1)
    to_port = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = open(table, encoding="ascii").read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            cols = line.split()
            if int(cols[2].rsplit(":", 1)[1], 16) == port:
                to_port.add(cols[9])
    round_trips = 0
    writing = set()  # connections whose last call was a write
    pending = {}  # thread -> (call, fd) of a call strace split in two lines
    for line in open(strace_path, encoding="utf-8", errors="replace"):
        line = line.rstrip()
        m = re.match(r"(\d+)\s+(write|sendto|sendmsg|read|recvfrom|recvmsg)\((\d+),", line)
        if m:
            tid, call, fd = m.group(1), m.group(2), int(m.group(3))
            if line.endswith("<unfinished ...>"):
                pending[tid] = (call, fd)
                continue
        else:
            r = re.match(r"(\d+)\s+<\.\.\. (\w+) resumed>", line)
            if not r or r.group(1) not in pending:
                continue
            tid = r.group(1)
            call, fd = pending.pop(tid)
        if fds.get(fd) not in to_port:
            continue
        if call in ("write", "sendto", "sendmsg"):
            if fd not in writing:
                round_trips += 1
                writing.add(fd)
        elif not re.search(r"= (-1 .*|0)$", line):
            writing.discard(fd)
    print(round_trips)


if __name__ == "__main__":
    if sys.argv[1] == "seed":
        seed(int(sys.argv[2]))
    elif sys.argv[1] == "trips":
        trips(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        pgbench(sys.argv[2])
