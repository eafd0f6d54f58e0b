// A stand-in hook program for the module's tests. It appends its whole argument vector
// (argv[0] included) to the file named by argv[1], as the count and then each argument,
// every field ended by a NUL byte; then it ends as argv[2] says:
//   exit:N  exit with status N
//   kill:N  raise signal N
//   nag:N   send SIGUSR1 to its parent N times, 5 ms apart, then exit with status 0
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string record = std::to_string(argc);
  record.push_back('\0');
  for (int i = 0; i < argc; ++i) {
    record.append(argv[i]);
    record.push_back('\0');
  }
  int fd = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) {
    return 65;
  }
  close(fd);

  std::string_view action = argv[2];
  auto number = [&](std::string_view prefix) { return std::atoi(argv[2] + prefix.size()); };
  if (action.starts_with("exit:")) return number("exit:");
  if (action.starts_with("kill:")) {
    raise(number("kill:"));
    return 66;
  }
  if (action.starts_with("nag:")) {
    for (int i = number("nag:"); i > 0; --i) {
      kill(getppid(), SIGUSR1);
      usleep(5000);
    }
    return 0;
  }
  return 67;
}
