/* A small PKCS#11 module for the addon's tests and benchmarks.
 *
 * It keeps objects and per-session operations in memory, computes toy
 * "cryptography" that a test can predict, records every call and answers
 * scripted return values. It covers what a real token cannot show: operation
 * state, dual-function updates, recovery signatures, slot events, raw
 * mechanism-parameter records and unavailable-information values.
 *
 * Driven by two environment variables, read by C_Initialize:
 *   KV_FAKE_P11_LOG     file to which each call appends one line:
 *                       "<function> key=value ..." (numbers in decimal,
 *                       bytes as lower-case hex, "-" for a null pointer).
 *   KV_FAKE_P11_SCRIPT  ";"-separated "key=value" settings:
 *                       C_<Name>=<rv>     that function answers rv (after
 *                                         recording its call);
 *                       objectSize=<n>    what C_GetObjectSize answers;
 *                       unavailable=<t>   attribute type t is reported with
 *                                         length CK_UNAVAILABLE_INFORMATION;
 *                       hugeAttribute=<t> attribute type t is reported with a
 *                                         length of 2^40 bytes;
 *                       tokenUnavailable=1  the token's counters and memory
 *                                         sizes are CK_UNAVAILABLE_INFORMATION;
 *                       slotEvent=<slot>  C_WaitForSlotEvent reports that slot
 *                                         (otherwise it answers CKR_NO_EVENT);
 *                       overlapProbe=<us> each call of a function of shape
 *                                         (session, in, out) stays that many
 *                                         microseconds in the module, and its
 *                                         record gets "inside=<n>": how many
 *                                         such calls were in the module when
 *                                         it came in, itself included.
 *   Numbers may be decimal or 0x-hexadecimal.
 *
 * The toy operations: encryption and decryption XOR every byte with 0x5A;
 * digests and signatures are 4-byte FNV-1a hashes (a signature hashes the key
 * handle's low byte first, then the data); a recovery signature is the data
 * XOR 0xA5. The module has one slot, ID 1, with a token. */
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "pkcs11/pkcs11.h"

/* Makes C_GetFunctionList visible to dlsym even when the module is built with hidden symbols. The
   other functions are static and are reached only through the list it hands out. */
#define EXPORT __attribute__((visibility("default")))
/* A handle is the table index plus one, so object handles run from 1 to 256 and 0 is never a valid
   one. Sessions follow the same scheme with 1 to 64. */
#define MAX_OBJECTS 256
/* Limits the attributes of an object and of a search template, and how many attributes of a
   template are recorded. make_key and C_UnwrapKey take at most 31 from the caller, because they
   add one of their own. */
#define MAX_ATTRS 32
#define MAX_SESSIONS 64
/* Further C_<Name> settings in the script are ignored once this many are stored. */
#define MAX_SCRIPTED 128
#define SLOT_ID 1

/* An attribute owned by the module. `value` is a malloc'ed copy of the caller's bytes, with at
   least one byte allocated even when `length` is 0. */
typedef struct {
  CK_ATTRIBUTE_TYPE type;
  CK_BYTE* value;
  CK_ULONG length;
} Attr;

/* One entry of the object table. The first `count` attributes are valid and have distinct types,
   because set_attr replaces the value of a type already present. Clearing `used` is what frees the
   entry; the other fields stay stale until new_object clears them. */
typedef struct {
  int used;
  int count;
  Attr attrs[MAX_ATTRS];
} Object;

/* One running operation of a session: its key and the hash of what it saw. */
typedef struct {
  /* Set by op_init or by a restored state, and cleared when the operation ends. */
  int active;
  /* C_DigestInit passes 0 here, since a digest has no key. */
  CK_ULONG key;
  /* Only the low 32 bits carry the hash. It moves for digest, sign and verify operations;
     encryption, decryption and the recovery kinds never feed it. */
  CK_ULONG hash;
} Op;

/* Indexes into Session.ops. A session can thus run one operation of each kind at the same time,
   which the dual-function updates need. The order is also the layout of a saved state, and
   OP_COUNT sizes both, so it has to stay last. */
enum {
  OP_DIGEST,
  OP_SIGN,
  OP_VERIFY,
  OP_ENCRYPT,
  OP_DECRYPT,
  OP_SIGN_RECOVER,
  OP_VERIFY_RECOVER,
  OP_COUNT
};

/* What one session has running. All zero bytes mean a closed session, but not a logged-out one: 0
   is CKU_SO, so `user` must be set to -1 explicitly on opening. */
typedef struct {
  int open;
  CK_FLAGS flags;
  CK_USER_TYPE user; /* (CK_ULONG)-1 when logged out */
  Op ops[OP_COUNT];
  /* Nonzero from C_FindObjectsInit until C_FindObjectsFinal. */
  int finding;
  /* Index of the next object entry to look at, kept so that each C_FindObjects call goes on where
     the one before stopped. */
  CK_ULONG find_next;
  int find_count;
  /* Copies owned by the session; the first `find_count` of them have to be freed when the search
     or the session ends. */
  Attr find_template[MAX_ATTRS];
} Session;

/* A return value set by the script. The name is stored with its C_ prefix, because it is compared
   with the full function name. */
typedef struct {
  char name[40];
  CK_RV rv;
} Scripted;

/* Held while the script is read, a session or new object takes its table entry, C_Finalize clears
   the tables, or a record is appended to the log. It is not recursive, and FINISH takes it to
   write the record, so a function must unlock before it reaches FINISH or it would block on
   itself. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
/* Only C_Initialize and C_Finalize look at this. The other functions do not check it, so they
   answer before C_Initialize as well. */
static int g_initialized;
/* A zero first byte means that no log is kept. */
static char g_log_path[4096];
static Scripted g_scripted[MAX_SCRIPTED];
static int g_scripted_count;
static CK_ULONG g_object_size = 1234;
/* All bits set means that the script names no such type. g_huge and g_slot_event use the same
   marker. */
static CK_ATTRIBUTE_TYPE g_unavailable = (CK_ULONG)-1;
static CK_ATTRIBUTE_TYPE g_huge = (CK_ULONG)-1;
static int g_token_unavailable;
static CK_ULONG g_slot_event = (CK_ULONG)-1;
static CK_ULONG g_overlap_probe_us;
/* Changed with atomic operations, because the probed functions do not hold g_lock. */
static int g_inside; /* probed calls in the module now */
/* Shared by all sessions. An object is not tied to the session that created it: it outlives that
   session and goes with C_DestroyObject or C_Finalize. */
static Object g_objects[MAX_OBJECTS];
static Session g_sessions[MAX_SESSIONS];

/* ---- recording ---- */

typedef struct {
  char text[8192];
  /* Characters collected so far, at most the size of `text`; a longer record is cut there. */
  size_t used;
} Line;

/* Has the compiler check the arguments against the format as it does for printf: the format is
   parameter 2 and the values start at parameter 3. */
static void line_add(Line* line, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void line_add(Line* line, const char* format, ...) {
  if (line->used >= sizeof line->text) return;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line->text + line->used, sizeof line->text - line->used, format, ap);
  va_end(ap);
  /* vsnprintf answers the length it wanted, not what it wrote, so `used` can pass the end. With
     8190 used, a piece of 10 characters makes it 8200, which the next line cuts back to 8192. From
     then on the first test drops every further piece. */
  if (n > 0) line->used += (size_t)n;
  if (line->used > sizeof line->text) line->used = sizeof line->text;
}

static void line_ulong(Line* line, const char* key, CK_ULONG value) {
  line_add(line, " %s=%lu", key, value);
}

/* Keeps a null pointer apart from empty data: the first is recorded as "key=-", the second as
   "key=" with nothing after it. The bytes 01 and AB give "key=01ab". */
static void line_bytes(Line* line, const char* key, const void* data, CK_ULONG length) {
  if (data == NULL) {
    line_add(line, " %s=-", key);
    return;
  }
  line_add(line, " %s=", key);
  const CK_BYTE* p = data;
  /* Stops after 2048 bytes, which are 4096 hex digits, so that one long value leaves room in the
     8192-byte record for the fields after it. */
  for (CK_ULONG i = 0; i < length && i < 2048; ++i) line_add(line, "%02x", p[i]);
}

/* Writes the count under `key`, then one field per attribute with its index and type. A template
   holding just CKA_LABEL (type 3) with the text "ab" gives "template=1 template[0].0x3=6162". */
static void line_template(Line* line, const char* key, const CK_ATTRIBUTE* attrs, CK_ULONG count) {
  line_ulong(line, key, count);
  /* The count has been recorded by now, so a null array with a nonzero count still shows in the
     log. */
  if (attrs == NULL) return;
  for (CK_ULONG i = 0; i < count && i < MAX_ATTRS; ++i) {
    char name[64];
    snprintf(name, sizeof name, "%s[%lu].0x%lx", key, i, attrs[i].type);
    line_bytes(line, name, attrs[i].pValue, attrs[i].ulValueLen);
  }
}

/* The parameter is recorded as the raw bytes of its structure, so a test can check the layout the
   caller built. A pointer inside it shows up as its address, not as the data behind it. */
static void line_mechanism(Line* line, const CK_MECHANISM* mechanism) {
  if (mechanism == NULL) {
    line_add(line, " mechanism=-");
    return;
  }
  line_ulong(line, "mechanism", mechanism->mechanism);
  line_ulong(line, "parameterLen", mechanism->ulParameterLen);
  line_bytes(line, "parameter", mechanism->pParameter, mechanism->ulParameterLen);
}

/* Opens and closes the file for each record, so a test can read it while the module stays loaded.
   The caller holds g_lock, which keeps the records of two threads from mixing. If the file cannot
   be opened the record is dropped and the call's answer stays the same. */
static void line_write(const Line* line) {
  if (g_log_path[0] == '\0') return;
  FILE* f = fopen(g_log_path, "a");
  if (f == NULL) return;
  fwrite(line->text, 1, line->used < sizeof line->text ? line->used : sizeof line->text, f);
  fputc('\n', f);
  fclose(f);
}

/* Starts the record of a call; logging is off when no log file is set. */
#define BEGIN(fname)                      \
  Line line_;                             \
  line_.used = 0;                         \
  const int log_ = g_log_path[0] != '\0'; \
  if (log_) line_add(&line_, "%s", fname)
/* The statement runs only when a log is kept, so without one a call pays nothing for formatting.
   The do/while makes it a single statement, usable after an `if` without braces. */
#define LOG(stmt)   \
  do {              \
    if (log_) stmt; \
  } while (0)

/* Ends a call: writes its record and answers the scripted value if any. */
static CK_RV scripted_rv(const char* name, CK_RV rv) {
  /* The first match wins: with "C_Login=1;C_Login=2" C_Login answers 1. */
  for (int i = 0; i < g_scripted_count; ++i)
    if (strcmp(g_scripted[i].name, name) == 0) return g_scripted[i].rv;
  return rv;
}

/* Returns from the surrounding function, so it also serves as an early exit after an `if`. The
   expression is evaluated before the script is consulted, so a scripted value changes the answer
   only and not the effects: with C_OpenSession=5 a session is still opened and its handle written,
   while the caller sees 5. Logging needs the `line_` and `log_` that BEGIN declares. */
#define FINISH(fname, rv_expr)                               \
  do {                                                       \
    CK_RV rv_ = (rv_expr);                                   \
    if (log_) {                                              \
      pthread_mutex_lock(&g_lock);                           \
      line_write(&line_);                                    \
      pthread_mutex_unlock(&g_lock);                         \
    }                                                        \
    return g_scripted_count ? scripted_rv(fname, rv_) : rv_; \
  } while (0)

/* ---- helpers ---- */

static CK_ULONG parse_number(const char* text) { return strtoul(text, NULL, 0); }

/* Puts every setting back to its default before reading, so that nothing of an earlier script
   survives a new C_Initialize. The caller holds g_lock. */
static void read_script(void) {
  g_scripted_count = 0;
  g_object_size = 1234;
  g_unavailable = (CK_ULONG)-1;
  g_huge = (CK_ULONG)-1;
  g_token_unavailable = 0;
  g_slot_event = (CK_ULONG)-1;
  g_overlap_probe_us = 0;
  const char* script = getenv("KV_FAKE_P11_SCRIPT");
  if (script == NULL) return;
  /* strtok_r and the split at "=" write into the text, which must not happen to the string getenv
     returns. Script text beyond 4095 characters is cut off. */
  char copy[4096];
  snprintf(copy, sizeof copy, "%s", script);
  char* save = NULL;
  for (char* item = strtok_r(copy, ";", &save); item != NULL; item = strtok_r(NULL, ";", &save)) {
    char* eq = strchr(item, '=');
    /* An item without "=" is skipped, and so is one whose key matches none of the names below. */
    if (eq == NULL) continue;
    *eq = '\0';
    const char* value = eq + 1;
    /* "C_Login=0x100" becomes the name "C_Login" with the value 256. When the table is full the
       item falls through to the other names, matches none and has no effect. */
    if (strncmp(item, "C_", 2) == 0 && g_scripted_count < MAX_SCRIPTED) {
      snprintf(g_scripted[g_scripted_count].name, sizeof g_scripted[0].name, "%s", item);
      g_scripted[g_scripted_count].rv = parse_number(value);
      ++g_scripted_count;
    } else if (strcmp(item, "objectSize") == 0) {
      g_object_size = parse_number(value);
    } else if (strcmp(item, "unavailable") == 0) {
      g_unavailable = parse_number(value);
    } else if (strcmp(item, "hugeAttribute") == 0) {
      g_huge = parse_number(value);
    } else if (strcmp(item, "tokenUnavailable") == 0) {
      g_token_unavailable = parse_number(value) != 0;
    } else if (strcmp(item, "slotEvent") == 0) {
      g_slot_event = parse_number(value);
    } else if (strcmp(item, "overlapProbe") == 0) {
      g_overlap_probe_us = parse_number(value);
    }
  }
}

/* Text fields in PKCS#11 records are filled up with blanks and carry no terminating zero. "fake"
   in a field of 16 becomes four letters and twelve blanks; a text longer than the field is cut. */
static void pad(CK_UTF8CHAR* field, size_t width, const char* text) {
  memset(field, ' ', width);
  size_t n = strlen(text);
  memcpy(field, text, n < width ? n : width);
}

/* Goes on from `hash`, so data hashed in pieces gives the same result as in one go. That is what
   makes a run of Update calls agree with the one-part function. The arithmetic wraps at 32 bits.
   With length 0 the hash comes back unchanged and `data` is not touched, so it may be null. */
static CK_ULONG fnv(CK_ULONG hash, const CK_BYTE* data, CK_ULONG length) {
  uint32_t h = (uint32_t)hash;
  for (CK_ULONG i = 0; i < length; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}
/* The hash before any data, and so the digest of empty input: 2166136261 is 0x811C9DC5. */
#define FNV_START 2166136261u

/* Writes the most significant byte first whatever the host's byte order: 0x811C9DC5 becomes 81 1C
   9D C5. */
static void put_hash(CK_BYTE out[4], CK_ULONG hash) {
  for (int i = 0; i < 4; ++i) out[i] = (CK_BYTE)(hash >> (8 * (3 - i)));
}

/* Turns a handle into its table entry: handle 1 is entry 0. Zero, a number above 64 and a closed
   session all answer NULL, which callers report as CKR_SESSION_HANDLE_INVALID. */
static Session* session_of(CK_SESSION_HANDLE handle) {
  if (handle == 0 || handle > MAX_SESSIONS || !g_sessions[handle - 1].open) return NULL;
  return &g_sessions[handle - 1];
}

/* Works like session_of. A destroyed object's handle is refused only until new_object gives its
   entry to another object; then the same number names the new one. */
static Object* object_of(CK_OBJECT_HANDLE handle) {
  if (handle == 0 || handle > MAX_OBJECTS || !g_objects[handle - 1].used) return NULL;
  return &g_objects[handle - 1];
}

/* Frees the values but leaves the entries as they are. The caller must then reset the count or the
   `used` mark, or a later clean-up would free the same values again. */
static void free_attrs(Attr* attrs, int count) {
  for (int i = 0; i < count; ++i) free(attrs[i].value);
}

/* The answer points into the object itself, which is how set_attr replaces a value in place. */
static Attr* find_attr(Object* object, CK_ATTRIBUTE_TYPE type) {
  for (int i = 0; i < object->count; ++i)
    if (object->attrs[i].type == type) return &object->attrs[i];
  return NULL;
}

/* Adds an attribute or replaces the value of its type. The bytes are copied, so the caller's
   buffer need not outlive the call. */
static CK_RV set_attr(Object* object, const CK_ATTRIBUTE* attr) {
  Attr* a = find_attr(object, attr->type);
  if (a == NULL) {
    /* Refuses a 33rd distinct type; a type the object already has can still be replaced when it is
       full. */
    if (object->count == MAX_ATTRS) return CKR_TEMPLATE_INCONSISTENT;
    a = &object->attrs[object->count++];
    a->type = attr->type;
  } else {
    free(a->value);
  }
  a->length = attr->ulValueLen;
  /* malloc(0) may return NULL, which the next line would take for lack of memory, so an empty
     value gets one byte. */
  a->value = malloc(attr->ulValueLen ? attr->ulValueLen : 1);
  if (a->value == NULL) return CKR_HOST_MEMORY;
  /* An empty attribute may come with a null pointer, which memcpy must not be given. */
  if (attr->ulValueLen) memcpy(a->value, attr->pValue, attr->ulValueLen);
  return CKR_OK;
}

/* Takes the lowest free entry and answers its index plus one. The callers hold g_lock, so two
   threads cannot pick the same entry. If the template repeats a type, the last value counts. */
static CK_RV new_object(const CK_ATTRIBUTE* attrs, CK_ULONG count, CK_OBJECT_HANDLE* handle) {
  if (count > 0 && attrs == NULL) return CKR_ARGUMENTS_BAD;
  for (int i = 0; i < MAX_OBJECTS; ++i) {
    if (g_objects[i].used) continue;
    Object* object = &g_objects[i];
    /* Drops the stale count and pointers of a destroyed object, whose values have been freed
       already. */
    memset(object, 0, sizeof *object);
    object->used = 1;
    for (CK_ULONG j = 0; j < count; ++j) {
      CK_RV rv = set_attr(object, &attrs[j]);
      if (rv != CKR_OK) {
        /* Undoes the partial copy and gives the entry back; `*handle` stays unwritten. */
        free_attrs(object->attrs, object->count);
        object->used = 0;
        return rv;
      }
    }
    *handle = (CK_OBJECT_HANDLE)i + 1;
    return CKR_OK;
  }
  return CKR_DEVICE_MEMORY;
}

/* True only for a value of exactly one nonzero byte. A missing attribute or one of another length
   counts as false. */
static int is_true(Object* object, CK_ATTRIBUTE_TYPE type) {
  Attr* a = find_attr(object, type);
  return a != NULL && a->length == 1 && a->value[0] != 0;
}

/* Writes `length` bytes to a caller output: a size query without a buffer,
 * CKR_BUFFER_TOO_SMALL for a short one. */
static CK_RV output(const CK_BYTE* data, CK_ULONG length, CK_BYTE_PTR out,
                    CK_ULONG_PTR out_length) {
  /* The length pointer is needed in every case: it brings the buffer's capacity in and takes the
     real length out. */
  if (out_length == NULL) return CKR_ARGUMENTS_BAD;
  if (out == NULL) {
    *out_length = length;
    return CKR_OK;
  }
  /* For 4 bytes of data and a capacity of 2, nothing is copied, the length becomes 4 and the
     caller can come back with enough room. */
  if (*out_length < length) {
    *out_length = length;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (length) memcpy(out, data, length);
  *out_length = length;
  return CKR_OK;
}

/* The same for a list of CK_ULONGs, whose length counts entries. */
static CK_RV output_ulongs(const CK_ULONG* data, CK_ULONG count, CK_ULONG* out,
                           CK_ULONG_PTR out_count) {
  if (out_count == NULL) return CKR_ARGUMENTS_BAD;
  /* Counts are compared in entries; only the copy below turns them into bytes. Slot IDs and
     mechanism types are both CK_ULONGs, so one function serves both lists. */
  if (out != NULL && *out_count < count) {
    *out_count = count;
    return CKR_BUFFER_TOO_SMALL;
  }
  if (out != NULL && count) memcpy(out, data, count * sizeof *data);
  *out_count = count;
  return CKR_OK;
}

/* Follows the rules of output(), but computes straight into the caller's buffer. XOR with the same
   mask undoes itself, so both directions of a cipher use it: 0x41 with mask 0x5A gives 0x1B, and
   0x1B gives 0x41 again. `in` and `out` may be the same buffer, as each byte is read before it is
   overwritten. */
static CK_RV xor_output(const CK_BYTE* in, CK_ULONG length, CK_BYTE mask, CK_BYTE_PTR out,
                        CK_ULONG_PTR out_length) {
  if (out_length == NULL) return CKR_ARGUMENTS_BAD;
  if (out == NULL) {
    *out_length = length;
    return CKR_OK;
  }
  if (*out_length < length) {
    *out_length = length;
    return CKR_BUFFER_TOO_SMALL;
  }
  for (CK_ULONG i = 0; i < length; ++i) out[i] = in[i] ^ mask;
  *out_length = length;
  return CKR_OK;
}

/* The common part of the Init functions. The mechanism must be present but its type is not looked
   at: every mechanism starts the same toy operation. */
static CK_RV op_init(CK_SESSION_HANDLE handle, int kind, CK_MECHANISM_PTR mechanism,
                     CK_OBJECT_HANDLE key) {
  Session* s = session_of(handle);
  if (s == NULL) return CKR_SESSION_HANDLE_INVALID;
  if (mechanism == NULL) return CKR_ARGUMENTS_BAD;
  if (kind != OP_DIGEST && object_of(key) == NULL) return CKR_KEY_HANDLE_INVALID;
  /* Only an operation of the same kind is in the way, so a digest and an encryption can be started
     side by side in one session. */
  if (s->ops[kind].active) return CKR_OPERATION_ACTIVE;
  s->ops[kind].active = 1;
  s->ops[kind].key = key;
  s->ops[kind].hash = FNV_START;
  /* The key handle's low byte goes in first, so the same data signed with two keys gives two
     signatures; handles run from 1 to 256, so no two share a low byte. Signing and verifying must
     start alike, or no signature would ever verify. */
  if (kind == OP_SIGN || kind == OP_VERIFY) {
    CK_BYTE k = (CK_BYTE)key;
    s->ops[kind].hash = fnv(FNV_START, &k, 1);
  }
  return CKR_OK;
}

/* Answers the running operation, or NULL with the reason in `*rv`: an unknown session, or one
   where no operation of this kind was started. `*rv` is set on every path. */
static Op* op_of(CK_SESSION_HANDLE handle, int kind, CK_RV* rv) {
  Session* s = session_of(handle);
  if (s == NULL) {
    *rv = CKR_SESSION_HANDLE_INVALID;
    return NULL;
  }
  if (!s->ops[kind].active) {
    *rv = CKR_OPERATION_NOT_INITIALIZED;
    return NULL;
  }
  *rv = CKR_OK;
  return &s->ops[kind];
}

/* Finishes a hashing operation: CKR_BUFFER_TOO_SMALL keeps it running, as
 * the standard says; every other answer ends it. */
static CK_RV finish_hash(Op* op, CK_BYTE_PTR out, CK_ULONG_PTR out_length) {
  /* The digest is built in a local array from the running hash, which is not changed, so asking
     for the size first does not alter the result. */
  CK_BYTE digest[4];
  put_hash(digest, op->hash);
  CK_RV rv = output(digest, 4, out, out_length);
  /* A size query, where `out` is null, keeps the operation running as well. With a buffer but no
     length pointer, output() answers CKR_ARGUMENTS_BAD and the operation ends. */
  if (out != NULL && rv != CKR_BUFFER_TOO_SMALL) op->active = 0;
  return rv;
}

static CK_RV check_signature(Op* op, const CK_BYTE* signature, CK_ULONG length) {
  CK_BYTE expected[4];
  put_hash(expected, op->hash);
  /* Ended before anything is compared, so a wrong length or a mismatch finishes the verification
     too, and another try needs a new C_VerifyInit. */
  op->active = 0;
  if (length != 4) return CKR_SIGNATURE_LEN_RANGE;
  if (signature == NULL || memcmp(signature, expected, 4) != 0) return CKR_SIGNATURE_INVALID;
  return CKR_OK;
}

/* ---- general purpose ---- */

static CK_FUNCTION_LIST g_functions;

/* Reads the environment on every call, so a test can change the log file or the script and
   initialise again in the same process. */
static CK_RV C_Initialize(CK_VOID_PTR init_args) {
  pthread_mutex_lock(&g_lock);
  const char* log = getenv("KV_FAKE_P11_LOG");
  /* The path has to be in place before BEGIN, which looks at it to decide whether this call is
     recorded. */
  snprintf(g_log_path, sizeof g_log_path, "%s", log != NULL ? log : "");
  read_script();
  pthread_mutex_unlock(&g_lock);
  BEGIN("C_Initialize");
  CK_RV rv = CKR_OK;
  if (init_args == NULL) {
    LOG(line_add(&line_, " args=-"));
  } else {
    const CK_C_INITIALIZE_ARGS* args = init_args;
    LOG(line_ulong(&line_, "flags", args->flags));
    /* A library parameter text travels where the reserved pointer sits. */
    LOG(line_add(&line_, " libraryParameters=%s", args->pReserved ? "" : "-"));
    /* The text is taken as zero-terminated, and the added 1 records the terminator too: "ab" shows
       as 616200. */
    if (args->pReserved != NULL)
      LOG(line_bytes(&line_, "libraryParametersHex", args->pReserved, strlen(args->pReserved) + 1));
  }
  /* A repeated call is answered with an error, but the log path and the script have been read anew
     by then. */
  if (g_initialized) rv = CKR_CRYPTOKI_ALREADY_INITIALIZED;
  g_initialized = 1;
  FINISH("C_Initialize", rv);
}

static CK_RV C_Finalize(CK_VOID_PTR reserved) {
  BEGIN("C_Finalize");
  /* Nothing says how long the data behind this pointer is, so length 0 is used: null is recorded
     as "-", anything else as an empty value. */
  LOG(line_bytes(&line_, "reserved", reserved, 0));
  CK_RV rv = CKR_OK;
  /* Changes the answer only; the clean-up below runs in both cases. */
  if (!g_initialized) rv = CKR_CRYPTOKI_NOT_INITIALIZED;
  pthread_mutex_lock(&g_lock);
  /* Entries not in use are skipped, since C_DestroyObject has freed their values already. */
  for (int i = 0; i < MAX_OBJECTS; ++i) {
    if (g_objects[i].used) free_attrs(g_objects[i].attrs, g_objects[i].count);
    g_objects[i].used = 0;
  }
  for (int i = 0; i < MAX_SESSIONS; ++i) {
    /* An unused session has a find_count of 0, so nothing is freed for it. */
    free_attrs(g_sessions[i].find_template, g_sessions[i].find_count);
    memset(&g_sessions[i], 0, sizeof g_sessions[i]);
  }
  g_initialized = 0;
  pthread_mutex_unlock(&g_lock);
  FINISH("C_Finalize", rv);
}

static CK_RV C_GetInfo(CK_INFO_PTR info) {
  BEGIN("C_GetInfo");
  if (info == NULL) FINISH("C_GetInfo", CKR_ARGUMENTS_BAD);
  /* Fields not set below, such as the flags, are answered as 0. */
  memset(info, 0, sizeof *info);
  info->cryptokiVersion.major = 2;
  info->cryptokiVersion.minor = 40;
  pad(info->manufacturerID, 32, "Kolvarine");
  pad(info->libraryDescription, 32, "Fake PKCS#11 module");
  info->libraryVersion.major = 1;
  info->libraryVersion.minor = 2;
  FINISH("C_GetInfo", CKR_OK);
}

static CK_RV C_GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
  BEGIN("C_GetSlotList");
  LOG(line_ulong(&line_, "tokenPresent", present));
  LOG(line_ulong(&line_, "count", count ? *count : 0));
  /* The `present` argument is recorded but filters nothing, because the only slot has a token. A
     list with room for one entry is therefore enough. */
  CK_SLOT_ID slot = SLOT_ID;
  CK_RV rv = output_ulongs(&slot, 1, list, count);
  FINISH("C_GetSlotList", rv);
}

static CK_RV C_GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
  BEGIN("C_GetSlotInfo");
  LOG(line_ulong(&line_, "slot", slot));
  if (slot != SLOT_ID) FINISH("C_GetSlotInfo", CKR_SLOT_ID_INVALID);
  if (info == NULL) FINISH("C_GetSlotInfo", CKR_ARGUMENTS_BAD);
  memset(info, 0, sizeof *info);
  pad(info->slotDescription, 64, "Fake slot");
  pad(info->manufacturerID, 32, "Kolvarine");
  info->flags = CKF_TOKEN_PRESENT;
  /* The halves not set stay 0 from the memset, so the hardware version is 3.0 and the firmware
     version 0.4. */
  info->hardwareVersion.major = 3;
  info->firmwareVersion.minor = 4;
  FINISH("C_GetSlotInfo", CKR_OK);
}

static CK_RV C_GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  BEGIN("C_GetTokenInfo");
  LOG(line_ulong(&line_, "slot", slot));
  if (slot != SLOT_ID) FINISH("C_GetTokenInfo", CKR_SLOT_ID_INVALID);
  if (info == NULL) FINISH("C_GetTokenInfo", CKR_ARGUMENTS_BAD);
  memset(info, 0, sizeof *info);
  pad(info->label, 32, "fake token");
  pad(info->manufacturerID, 32, "Kolvarine");
  pad(info->model, 16, "fake");
  /* Fills the field completely, with neither blanks nor a terminating zero. */
  memcpy(info->serialNumber, "0123456789abcdef", 16);
  info->flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_RNG;
  CK_ULONG u = CK_UNAVAILABLE_INFORMATION;
  /* Switches the eight session counters and memory sizes together; the two PIN lengths keep their
     numbers. */
  int n = g_token_unavailable;
  info->ulMaxSessionCount = n ? u : MAX_SESSIONS;
  info->ulSessionCount = n ? u : 0;
  info->ulMaxRwSessionCount = n ? u : MAX_SESSIONS;
  info->ulRwSessionCount = n ? u : 0;
  info->ulMaxPinLen = 255;
  info->ulMinPinLen = 4;
  /* Does not fit in 32 bits: it is 4886718345, and a reader that cuts it to 32 bits would get
     0x23456789. */
  info->ulTotalPublicMemory = n ? u : 0x123456789ULL;
  info->ulFreePublicMemory = n ? u : 1000;
  info->ulTotalPrivateMemory = n ? u : 2000;
  info->ulFreePrivateMemory = n ? u : 3000;
  /* Sixteen characters, a YYYYMMDDhhmmss time followed by two zeros, which fill the field without
     a terminator. */
  memcpy(info->utcTime, "2026123112000000", 16);
  FINISH("C_GetTokenInfo", CKR_OK);
}

/* C_GetMechanismList passes the length of this array as a literal 3, so the two have to change
   together. The Init functions do not consult it. */
static const CK_MECHANISM_TYPE kMechanisms[] = {CKM_SHA256, CKM_AES_ECB, CKM_RSA_PKCS};

static CK_RV C_GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
  BEGIN("C_GetMechanismList");
  LOG(line_ulong(&line_, "slot", slot));
  if (slot != SLOT_ID) FINISH("C_GetMechanismList", CKR_SLOT_ID_INVALID);
  CK_RV rv = output_ulongs(kMechanisms, 3, list, count);
  FINISH("C_GetMechanismList", rv);
}

/* Gives the same answer for every slot and type, without checking either. */
static CK_RV C_GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
                                CK_MECHANISM_INFO_PTR info) {
  BEGIN("C_GetMechanismInfo");
  LOG(line_ulong(&line_, "slot", slot));
  LOG(line_ulong(&line_, "type", type));
  if (info == NULL) FINISH("C_GetMechanismInfo", CKR_ARGUMENTS_BAD);
  info->ulMinKeySize = 16;
  info->ulMaxKeySize = 32;
  info->flags = CKF_ENCRYPT | CKF_DECRYPT;
  FINISH("C_GetMechanismInfo", CKR_OK);
}

static CK_RV C_InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG pin_length,
                         CK_UTF8CHAR_PTR label) {
  BEGIN("C_InitToken");
  LOG(line_ulong(&line_, "slot", slot));
  LOG(line_bytes(&line_, "pin", pin, pin_length));
  /* The label has no length argument, because the standard fixes it at 32 bytes. */
  LOG(line_bytes(&line_, "label", label, label ? 32 : 0));
  FINISH("C_InitToken", CKR_OK);
}

/* The PIN is recorded but not kept, so it has no effect on a later C_Login; only the session is
   checked. */
static CK_RV C_InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pin_length) {
  BEGIN("C_InitPIN");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_bytes(&line_, "pin", pin, pin_length));
  FINISH("C_InitPIN", session_of(session) ? CKR_OK : CKR_SESSION_HANDLE_INVALID);
}

/* Neither PIN is compared or stored. The two are recorded under separate names, so a test can tell
   whether they arrived in the right order. */
static CK_RV C_SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_length,
                      CK_UTF8CHAR_PTR new_pin, CK_ULONG new_length) {
  BEGIN("C_SetPIN");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_bytes(&line_, "oldPin", old_pin, old_length));
  LOG(line_bytes(&line_, "newPin", new_pin, new_length));
  FINISH("C_SetPIN", session_of(session) ? CKR_OK : CKR_SESSION_HANDLE_INVALID);
}

/* ---- sessions ---- */

static CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application,
                           CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session) {
  BEGIN("C_OpenSession");
  LOG(line_ulong(&line_, "slot", slot));
  LOG(line_ulong(&line_, "flags", flags));
  /* Records only whether the two pointers are set, because their addresses would differ from run
     to run. */
  LOG(line_add(&line_, " application=%s notify=%s", application ? "set" : "-",
               notify ? "set" : "-"));
  if (slot != SLOT_ID) FINISH("C_OpenSession", CKR_SLOT_ID_INVALID);
  if (session == NULL) FINISH("C_OpenSession", CKR_ARGUMENTS_BAD);
  if (!(flags & CKF_SERIAL_SESSION)) FINISH("C_OpenSession", CKR_SESSION_PARALLEL_NOT_SUPPORTED);
  /* The answer that remains if the loop finds no free entry among the 64. */
  CK_RV rv = CKR_SESSION_COUNT;
  pthread_mutex_lock(&g_lock);
  for (int i = 0; i < MAX_SESSIONS; ++i) {
    /* The lowest free entry is taken, so numbers come back: after opening 1 and 2 and closing 1,
       the next session is 1 again. */
    if (g_sessions[i].open) continue;
    memset(&g_sessions[i], 0, sizeof g_sessions[i]);
    g_sessions[i].open = 1;
    g_sessions[i].flags = flags;
    /* The memset left 0 here, which would mean a logged-in CKU_SO. */
    g_sessions[i].user = (CK_ULONG)-1;
    *session = (CK_SESSION_HANDLE)i + 1;
    rv = CKR_OK;
    break;
  }
  pthread_mutex_unlock(&g_lock);
  FINISH("C_OpenSession", rv);
}

/* Also called for sessions that are not open, where find_count is 0 and nothing is freed. Zeroing
   the entry drops its login, its search and its running operations in one go. */
static void close_session(Session* s) {
  free_attrs(s->find_template, s->find_count);
  memset(s, 0, sizeof *s);
}

static CK_RV C_CloseSession(CK_SESSION_HANDLE session) {
  BEGIN("C_CloseSession");
  LOG(line_ulong(&line_, "session", session));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_CloseSession", CKR_SESSION_HANDLE_INVALID);
  close_session(s);
  FINISH("C_CloseSession", CKR_OK);
}

static CK_RV C_CloseAllSessions(CK_SLOT_ID slot) {
  BEGIN("C_CloseAllSessions");
  LOG(line_ulong(&line_, "slot", slot));
  if (slot != SLOT_ID) FINISH("C_CloseAllSessions", CKR_SLOT_ID_INVALID);
  for (int i = 0; i < MAX_SESSIONS; ++i) close_session(&g_sessions[i]);
  FINISH("C_CloseAllSessions", CKR_OK);
}

static CK_RV C_GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
  BEGIN("C_GetSessionInfo");
  LOG(line_ulong(&line_, "session", session));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_GetSessionInfo", CKR_SESSION_HANDLE_INVALID);
  if (info == NULL) FINISH("C_GetSessionInfo", CKR_ARGUMENTS_BAD);
  int rw = (s->flags & CKF_RW_SESSION) != 0;
  info->slotID = SLOT_ID;
  info->flags = s->flags;
  info->ulDeviceError = 7;
  /* The state follows from the login and the read-write flag. A CKU_USER login gives
     CKS_RW_USER_FUNCTIONS in a session opened with CKF_RW_SESSION and CKS_RO_USER_FUNCTIONS in
     another; CKU_SO has a read-write state only. The login belongs to the single session that
     called C_Login, so other sessions keep their public state. */
  if (s->user == CKU_USER)
    info->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
  else if (s->user == CKU_SO)
    info->state = CKS_RW_SO_FUNCTIONS;
  else
    info->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
  FINISH("C_GetSessionInfo", CKR_OK);
}

/* The saved state: a marker, then each operation's flag, key and hash. */
#define STATE_MAGIC "KVSTATE1"
/* The marker's 8 bytes plus three CK_ULONGs for each of the seven operations: 8 + 7 * 3 * 8 = 176
   where a CK_ULONG has 8 bytes. C_SetOperationState accepts exactly this length. */
#define STATE_SIZE (8 + OP_COUNT * 3 * sizeof(CK_ULONG))

static CK_RV C_GetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR state,
                                 CK_ULONG_PTR length) {
  BEGIN("C_GetOperationState");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "length", length ? *length : 0));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_GetOperationState", CKR_SESSION_HANDLE_INVALID);
  int any = 0;
  /* One running operation of whatever kind is enough; a session with none has nothing to save. */
  for (int i = 0; i < OP_COUNT; ++i) any |= s->ops[i].active;
  if (!any) FINISH("C_GetOperationState", CKR_OPERATION_NOT_INITIALIZED);
  CK_BYTE bytes[STATE_SIZE];
  memcpy(bytes, STATE_MAGIC, 8);
  CK_ULONG* fields = (CK_ULONG*)(void*)(bytes + 8);
  /* Operation i starts at byte 8 + 24 * i. Operations that are not running are written too, so the
     size is always the same. */
  for (int i = 0; i < OP_COUNT; ++i) {
    CK_ULONG f[3] = {(CK_ULONG)s->ops[i].active, s->ops[i].key, s->ops[i].hash};
    memcpy(fields + 3 * i, f, sizeof f);
  }
  /* output() answers the usual pair of calls: the first, without a buffer, learns 176, and the
     second gets the bytes. */
  FINISH("C_GetOperationState", output(bytes, STATE_SIZE, state, length));
}

static CK_RV C_SetOperationState(CK_SESSION_HANDLE session, CK_BYTE_PTR state, CK_ULONG length,
                                 CK_OBJECT_HANDLE encryption_key,
                                 CK_OBJECT_HANDLE authentication_key) {
  BEGIN("C_SetOperationState");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_bytes(&line_, "state", state, length));
  LOG(line_ulong(&line_, "encryptionKey", encryption_key));
  LOG(line_ulong(&line_, "authenticationKey", authentication_key));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_SetOperationState", CKR_SESSION_HANDLE_INVALID);
  /* Length and marker are checked before any operation is touched, so a refused state leaves the
     session as it was. */
  if (state == NULL || length != STATE_SIZE || memcmp(state, STATE_MAGIC, 8) != 0)
    FINISH("C_SetOperationState", CKR_SAVED_STATE_INVALID);
  /* Overwrites all seven operations, running ones included. Their key handles come from the saved
     bytes; the two key arguments are only recorded. */
  for (int i = 0; i < OP_COUNT; ++i) {
    CK_ULONG f[3];
    memcpy(f, state + 8 + 3 * i * sizeof(CK_ULONG), sizeof f);
    s->ops[i].active = f[0] != 0;
    s->ops[i].key = f[1];
    s->ops[i].hash = f[2];
  }
  FINISH("C_SetOperationState", CKR_OK);
}

/* Accepts any PIN and any user type and keeps the type as given; only a second login in the same
   session is refused. */
static CK_RV C_Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                     CK_ULONG pin_length) {
  BEGIN("C_Login");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "userType", user));
  LOG(line_bytes(&line_, "pin", pin, pin_length));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_Login", CKR_SESSION_HANDLE_INVALID);
  if (s->user != (CK_ULONG)-1) FINISH("C_Login", CKR_USER_ALREADY_LOGGED_IN);
  s->user = user;
  FINISH("C_Login", CKR_OK);
}

static CK_RV C_Logout(CK_SESSION_HANDLE session) {
  BEGIN("C_Logout");
  LOG(line_ulong(&line_, "session", session));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_Logout", CKR_SESSION_HANDLE_INVALID);
  if (s->user == (CK_ULONG)-1) FINISH("C_Logout", CKR_USER_NOT_LOGGED_IN);
  /* Only the login changes; running operations and a search go on. */
  s->user = (CK_ULONG)-1;
  FINISH("C_Logout", CKR_OK);
}

/* ---- objects ---- */

static CK_RV C_CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attrs, CK_ULONG count,
                            CK_OBJECT_HANDLE_PTR object) {
  BEGIN("C_CreateObject");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_template(&line_, "template", attrs, count));
  if (session_of(session) == NULL) FINISH("C_CreateObject", CKR_SESSION_HANDLE_INVALID);
  if (object == NULL) FINISH("C_CreateObject", CKR_ARGUMENTS_BAD);
  pthread_mutex_lock(&g_lock);
  CK_RV rv = new_object(attrs, count, object);
  pthread_mutex_unlock(&g_lock);
  FINISH("C_CreateObject", rv);
}

static CK_RV C_CopyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                          CK_ATTRIBUTE_PTR attrs, CK_ULONG count, CK_OBJECT_HANDLE_PTR copy) {
  BEGIN("C_CopyObject");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "object", handle));
  LOG(line_template(&line_, "template", attrs, count));
  if (session_of(session) == NULL) FINISH("C_CopyObject", CKR_SESSION_HANDLE_INVALID);
  Object* from = object_of(handle);
  if (from == NULL) FINISH("C_CopyObject", CKR_OBJECT_HANDLE_INVALID);
  if (copy == NULL) FINISH("C_CopyObject", CKR_ARGUMENTS_BAD);
  pthread_mutex_lock(&g_lock);
  /* Presents the stored attributes as a template that borrows their pointers. new_object copies
     the bytes, so the two objects share no memory afterwards. */
  CK_ATTRIBUTE source[MAX_ATTRS];
  for (int i = 0; i < from->count; ++i)
    source[i] = (CK_ATTRIBUTE){from->attrs[i].type, from->attrs[i].value, from->attrs[i].length};
  CK_RV rv = new_object(source, (CK_ULONG)from->count, copy);
  /* The caller's template is applied on top of the copy: a type the source has gets the new value
     and other types are added. A source labelled "a" copied with the label "b" gives a copy
     labelled "b", while the source keeps "a". */
  for (CK_ULONG i = 0; rv == CKR_OK && i < count; ++i)
    rv = set_attr(&g_objects[*copy - 1], &attrs[i]);
  pthread_mutex_unlock(&g_lock);
  FINISH("C_CopyObject", rv);
}

static CK_RV C_DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle) {
  BEGIN("C_DestroyObject");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "object", handle));
  if (session_of(session) == NULL) FINISH("C_DestroyObject", CKR_SESSION_HANDLE_INVALID);
  Object* object = object_of(handle);
  if (object == NULL) FINISH("C_DestroyObject", CKR_OBJECT_HANDLE_INVALID);
  free_attrs(object->attrs, object->count);
  /* Enough to keep the freed values from being freed again: object_of and C_Finalize both pass
     over an entry that is not in use. */
  object->used = 0;
  FINISH("C_DestroyObject", CKR_OK);
}

/* Answers the scripted number, 1234 by default, and does not measure the object. */
static CK_RV C_GetObjectSize(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                             CK_ULONG_PTR size) {
  BEGIN("C_GetObjectSize");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "object", handle));
  if (session_of(session) == NULL) FINISH("C_GetObjectSize", CKR_SESSION_HANDLE_INVALID);
  if (object_of(handle) == NULL) FINISH("C_GetObjectSize", CKR_OBJECT_HANDLE_INVALID);
  if (size == NULL) FINISH("C_GetObjectSize", CKR_ARGUMENTS_BAD);
  *size = g_object_size;
  FINISH("C_GetObjectSize", CKR_OK);
}

static CK_RV C_GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                                 CK_ATTRIBUTE_PTR attrs, CK_ULONG count) {
  BEGIN("C_GetAttributeValue");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "object", handle));
  LOG(line_ulong(&line_, "count", count));
  if (session_of(session) == NULL) FINISH("C_GetAttributeValue", CKR_SESSION_HANDLE_INVALID);
  Object* object = object_of(handle);
  if (object == NULL) FINISH("C_GetAttributeValue", CKR_OBJECT_HANDLE_INVALID);
  if (count > 0 && attrs == NULL) FINISH("C_GetAttributeValue", CKR_ARGUMENTS_BAD);
  /* A failing attribute does not stop the loop, so the ones after it are still answered. With
     several failures the last one is the return value. */
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE* a = &attrs[i];
    /* Recorded before the length is overwritten, so the log shows what the caller passed in. */
    LOG(line_add(&line_, " in[%lu]=0x%lx:%s:%lu", i, a->type, a->pValue ? "buf" : "-",
                 a->ulValueLen));
    Attr* stored = find_attr(object, a->type);
    /* The scripted types are tested before the stored ones, so the object need not have them. This
       branch leaves `rv` alone: the length is unavailable although the call may succeed. */
    if (a->type == g_unavailable) {
      a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
    } else if (a->type == g_huge) {
      /* The size query succeeds with 2^40 bytes, so the caller meets that length when it
         allocates; a call that does bring a buffer is told it is too small. */
      if (a->pValue != NULL) rv = CKR_BUFFER_TOO_SMALL;
      a->ulValueLen = (CK_ULONG)1 << 40;
    } else if (stored == NULL) {
      a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (a->type == CKA_VALUE && is_true(object, CKA_SENSITIVE)) {
      a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_SENSITIVE;
    } else if (a->pValue == NULL) {
      a->ulValueLen = stored->length;
    } else if (a->ulValueLen < stored->length) {
      /* A short buffer gets the unavailable marker and not the needed size, so the caller has to
         ask again with a null pointer to learn it. */
      a->ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      if (stored->length) memcpy(a->pValue, stored->value, stored->length);
      a->ulValueLen = stored->length;
    }
  }
  FINISH("C_GetAttributeValue", rv);
}

static CK_RV C_SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                                 CK_ATTRIBUTE_PTR attrs, CK_ULONG count) {
  BEGIN("C_SetAttributeValue");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "object", handle));
  LOG(line_template(&line_, "template", attrs, count));
  if (session_of(session) == NULL) FINISH("C_SetAttributeValue", CKR_SESSION_HANDLE_INVALID);
  Object* object = object_of(handle);
  if (object == NULL) FINISH("C_SetAttributeValue", CKR_OBJECT_HANDLE_INVALID);
  if (count > 0 && attrs == NULL) FINISH("C_SetAttributeValue", CKR_ARGUMENTS_BAD);
  CK_RV rv = CKR_OK;
  /* Stops at the first failure; the attributes before it keep their new values. */
  for (CK_ULONG i = 0; rv == CKR_OK && i < count; ++i) rv = set_attr(object, &attrs[i]);
  FINISH("C_SetAttributeValue", rv);
}

/* True when the object has every template attribute with the same length and bytes. Further
   attributes of the object do not matter, so an empty template matches every object. */
static int matches(Object* object, const Attr* attrs, int count) {
  for (int i = 0; i < count; ++i) {
    Attr* a = find_attr(object, attrs[i].type);
    if (a == NULL || a->length != attrs[i].length ||
        (a->length && memcmp(a->value, attrs[i].value, a->length)))
      return 0;
  }
  return 1;
}

static CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attrs, CK_ULONG count) {
  BEGIN("C_FindObjectsInit");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_template(&line_, "template", attrs, count));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_FindObjectsInit", CKR_SESSION_HANDLE_INVALID);
  if (s->finding) FINISH("C_FindObjectsInit", CKR_OPERATION_ACTIVE);
  /* The upper limit is the size of find_template, which the loop below fills. */
  if ((count > 0 && attrs == NULL) || count > MAX_ATTRS)
    FINISH("C_FindObjectsInit", CKR_ARGUMENTS_BAD);
  /* The template is copied because the matching happens later, in C_FindObjects, when the caller's
     memory may be gone. */
  for (CK_ULONG i = 0; i < count; ++i) {
    Attr* a = &s->find_template[i];
    a->type = attrs[i].type;
    a->length = attrs[i].ulValueLen;
    a->value = malloc(a->length ? a->length : 1);
    if (a->value != NULL && a->length) memcpy(a->value, attrs[i].pValue, a->length);
  }
  s->find_count = (int)count;
  s->finding = 1;
  s->find_next = 0;
  FINISH("C_FindObjectsInit", CKR_OK);
}

static CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR list, CK_ULONG max,
                           CK_ULONG_PTR found) {
  BEGIN("C_FindObjects");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "max", max));
  LOG(line_add(&line_, " list=%s", list ? "set" : "-"));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_FindObjects", CKR_SESSION_HANDLE_INVALID);
  if (!s->finding) FINISH("C_FindObjects", CKR_OPERATION_NOT_INITIALIZED);
  /* A `max` of 0 may come without a list and finds nothing. */
  if (found == NULL || (max > 0 && list == NULL)) FINISH("C_FindObjects", CKR_ARGUMENTS_BAD);
  *found = 0;
  /* Advances find_next before the handle is stored, so the index plus one, which is the handle, is
     what goes into the list. With objects in entries 0 and 4 and a `max` of 1, three calls answer
     handle 1, then 5, then none. Objects are compared as they are now, not as they were at
     C_FindObjectsInit. */
  while (*found < max && s->find_next < MAX_OBJECTS) {
    Object* object = &g_objects[s->find_next++];
    if (object->used && matches(object, s->find_template, s->find_count))
      list[(*found)++] = s->find_next;
  }
  FINISH("C_FindObjects", CKR_OK);
}

static CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) {
  BEGIN("C_FindObjectsFinal");
  LOG(line_ulong(&line_, "session", session));
  Session* s = session_of(session);
  if (s == NULL) FINISH("C_FindObjectsFinal", CKR_SESSION_HANDLE_INVALID);
  if (!s->finding) FINISH("C_FindObjectsFinal", CKR_OPERATION_NOT_INITIALIZED);
  free_attrs(s->find_template, s->find_count);
  /* Keeps close_session and C_Finalize from freeing the template a second time. */
  s->find_count = 0;
  s->finding = 0;
  FINISH("C_FindObjectsFinal", CKR_OK);
}

/* ---- operations ---- */

#define INIT_FUNCTION(fname, kind)                                          \
  static CK_RV fname(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, \
                     CK_OBJECT_HANDLE key) {                                \
    BEGIN(#fname);                                                          \
    LOG(line_ulong(&line_, "session", session));                            \
    LOG(line_mechanism(&line_, mechanism));                                 \
    LOG(line_ulong(&line_, "key", key));                                    \
    FINISH(#fname, op_init(session, kind, mechanism, key));                 \
  }

/* Each line defines a whole function. The name also becomes the text used in the record and looked
   up in the script, and the second argument selects the entry in Session.ops. */
INIT_FUNCTION(C_EncryptInit, OP_ENCRYPT)
INIT_FUNCTION(C_DecryptInit, OP_DECRYPT)
INIT_FUNCTION(C_SignInit, OP_SIGN)
INIT_FUNCTION(C_VerifyInit, OP_VERIFY)
INIT_FUNCTION(C_SignRecoverInit, OP_SIGN_RECOVER)
INIT_FUNCTION(C_VerifyRecoverInit, OP_VERIFY_RECOVER)

static CK_RV C_DigestInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism) {
  BEGIN("C_DigestInit");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_mechanism(&line_, mechanism));
  /* The 0 stands in for a key; op_init does not look it up for a digest. */
  FINISH("C_DigestInit", op_init(session, OP_DIGEST, mechanism, 0));
}

/* A one-part transformation: XOR with `mask`; the operation ends unless the
 * output is too small or was only measured. */
static CK_RV transform(CK_SESSION_HANDLE session, int kind, CK_BYTE mask, CK_BYTE_PTR in,
                       CK_ULONG in_length, CK_BYTE_PTR out, CK_ULONG_PTR out_length, int final) {
  CK_RV rv;
  Op* op = op_of(session, kind, &rv);
  if (op == NULL) return rv;
  /* A null input is fine with length 0, which is what the Final functions pass; they then write 0
     bytes. */
  if (in == NULL && in_length > 0) return CKR_ARGUMENTS_BAD;
  rv = xor_output(in, in_length, mask, out, out_length);
  /* Update calls pass 0 for `final`, so they leave the operation running whatever the answer. */
  if (final && out != NULL && rv != CKR_BUFFER_TOO_SMALL) op->active = 0;
  return rv;
}

/* Uses the `session` of the function it stands in. It has to come before the operation, which
   overwrites `*out_length`: the record shows the capacity the caller offered, not the length it
   got back. */
#define LOG_IO(in, in_length, out, out_length)           \
  LOG(line_ulong(&line_, "session", session));           \
  LOG(line_bytes(&line_, "in", in, in_length));          \
  LOG(line_add(&line_, " out=%s", (out) ? "set" : "-")); \
  LOG(line_ulong(&line_, "outLen", (out_length) ? *(out_length) : 0))

/* The overlap probe: answers how many probed calls are in the module with
 * this one (0 when not probing), after staying the scripted time. */
static int probe_enter(void) {
  if (g_overlap_probe_us == 0) return 0;
  /* Counts the call itself, so a call that is alone gets 1, and a 2 shows that another was inside
     at the same moment. The wait below happens without g_lock, or it would hold up other threads
     and hide the overlap. */
  const int inside = __atomic_add_fetch(&g_inside, 1, __ATOMIC_SEQ_CST);
  usleep((useconds_t)g_overlap_probe_us);
  return inside;
}

/* Goes by what probe_enter answered and not by the setting, so only a call that was counted in is
   counted out. */
static void probe_leave(int inside) {
  if (inside) __atomic_sub_fetch(&g_inside, 1, __ATOMIC_SEQ_CST);
}

/* The functions of one shape, each recorded the same way and answered by
 * `rv_expr`: (session, in, out) ones and the (session, out) Final ones. */
#define IN_OUT_FUNCTION(fname, rv_expr)                                             \
  static CK_RV fname(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG in_length, \
                     CK_BYTE_PTR out, CK_ULONG_PTR out_length) {                    \
    BEGIN(#fname);                                                                  \
    LOG_IO(in, in_length, out, out_length);                                         \
    const int inside_ = probe_enter();                                              \
    if (inside_) LOG(line_ulong(&line_, "inside", (CK_ULONG)inside_));              \
    const CK_RV result_ = (rv_expr);                                                \
    probe_leave(inside_);                                                           \
    FINISH(#fname, result_);                                                        \
  }
/* There is no input, so the record always has "in=-". These functions are not probed. */
#define FINAL_FUNCTION(fname, rv_expr)                                                      \
  static CK_RV fname(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR out_length) { \
    BEGIN(#fname);                                                                          \
    LOG_IO(NULL, 0, out, out_length);                                                       \
    FINISH(#fname, rv_expr);                                                                \
  }

/* The last argument is `final`: 1 for the one-part and Final functions, which end the operation,
   and 0 for the Updates, which keep it running. */
IN_OUT_FUNCTION(C_Encrypt, transform(session, OP_ENCRYPT, 0x5A, in, in_length, out, out_length, 1))
IN_OUT_FUNCTION(C_EncryptUpdate,
                transform(session, OP_ENCRYPT, 0x5A, in, in_length, out, out_length, 0))
FINAL_FUNCTION(C_EncryptFinal, transform(session, OP_ENCRYPT, 0x5A, NULL, 0, out, out_length, 1))
IN_OUT_FUNCTION(C_Decrypt, transform(session, OP_DECRYPT, 0x5A, in, in_length, out, out_length, 1))
IN_OUT_FUNCTION(C_DecryptUpdate,
                transform(session, OP_DECRYPT, 0x5A, in, in_length, out, out_length, 0))
FINAL_FUNCTION(C_DecryptFinal, transform(session, OP_DECRYPT, 0x5A, NULL, 0, out, out_length, 1))

static CK_RV hash_update(CK_SESSION_HANDLE session, int kind, const CK_BYTE* in,
                         CK_ULONG in_length) {
  CK_RV rv;
  Op* op = op_of(session, kind, &rv);
  if (op == NULL) return rv;
  /* Null with length 0 is allowed and leaves the hash as it is. */
  if (in == NULL && in_length > 0) return CKR_ARGUMENTS_BAD;
  op->hash = fnv(op->hash, in, in_length);
  return CKR_OK;
}

/* The hashing Update functions: the data joins the running hash. */
#define UPDATE_FUNCTION(fname, kind)                                                  \
  static CK_RV fname(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG in_length) { \
    BEGIN(#fname);                                                                    \
    LOG(line_ulong(&line_, "session", session));                                      \
    LOG(line_bytes(&line_, "in", in, in_length));                                     \
    FINISH(#fname, hash_update(session, kind, in, in_length));                        \
  }

/* Answers from the hash that the Update calls have built up; finish_hash decides whether the
   operation ends. */
static CK_RV hash_final(CK_SESSION_HANDLE session, int kind, CK_BYTE_PTR out,
                        CK_ULONG_PTR out_length) {
  CK_RV rv;
  Op* op = op_of(session, kind, &rv);
  return op ? finish_hash(op, out, out_length) : rv;
}

static CK_RV hash_once(CK_SESSION_HANDLE session, int kind, CK_BYTE_PTR in, CK_ULONG in_length,
                       CK_BYTE_PTR out, CK_ULONG_PTR out_length) {
  CK_RV rv;
  Op* op = op_of(session, kind, &rv);
  if (op == NULL) return rv;
  /* A caller that first asks for the size passes the same data twice. Without going back to this
     value, the second call would hash the data on top of the first pass and give a different
     result. */
  CK_ULONG saved = op->hash;
  op->hash = fnv(op->hash, in, in_length);
  rv = finish_hash(op, out, out_length);
  if (op->active) op->hash = saved; /* measured or too small: may be asked again */
  return rv;
}

IN_OUT_FUNCTION(C_Digest, hash_once(session, OP_DIGEST, in, in_length, out, out_length))
UPDATE_FUNCTION(C_DigestUpdate, OP_DIGEST)

static CK_RV C_DigestKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  BEGIN("C_DigestKey");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "key", key));
  Object* object = object_of(key);
  if (object == NULL) FINISH("C_DigestKey", CKR_KEY_HANDLE_INVALID);
  /* A key without CKA_VALUE adds nothing: hash_update then gets null with length 0 and leaves the
     hash unchanged. */
  Attr* value = find_attr(object, CKA_VALUE);
  FINISH("C_DigestKey",
         hash_update(session, OP_DIGEST, value ? value->value : NULL, value ? value->length : 0));
}

FINAL_FUNCTION(C_DigestFinal, hash_final(session, OP_DIGEST, out, out_length))
IN_OUT_FUNCTION(C_Sign, hash_once(session, OP_SIGN, in, in_length, out, out_length))
UPDATE_FUNCTION(C_SignUpdate, OP_SIGN)
FINAL_FUNCTION(C_SignFinal, hash_final(session, OP_SIGN, out, out_length))
IN_OUT_FUNCTION(C_SignRecover,
                transform(session, OP_SIGN_RECOVER, 0xA5, in, in_length, out, out_length, 1))

static CK_RV C_Verify(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG in_length,
                      CK_BYTE_PTR signature, CK_ULONG signature_length) {
  BEGIN("C_Verify");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_bytes(&line_, "in", in, in_length));
  LOG(line_bytes(&line_, "signature", signature, signature_length));
  CK_RV rv;
  Op* op = op_of(session, OP_VERIFY, &rv);
  if (op == NULL) FINISH("C_Verify", rv);
  /* Unlike hash_once, this needs no saved hash, because check_signature ends the operation in
     every case. */
  op->hash = fnv(op->hash, in, in_length);
  FINISH("C_Verify", check_signature(op, signature, signature_length));
}

UPDATE_FUNCTION(C_VerifyUpdate, OP_VERIFY)

static CK_RV C_VerifyFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR signature,
                           CK_ULONG signature_length) {
  BEGIN("C_VerifyFinal");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_bytes(&line_, "signature", signature, signature_length));
  CK_RV rv;
  Op* op = op_of(session, OP_VERIFY, &rv);
  /* The data came in through C_VerifyUpdate, so only the signature is left to compare with the
     running hash. */
  FINISH("C_VerifyFinal", op ? check_signature(op, signature, signature_length) : rv);
}

IN_OUT_FUNCTION(C_VerifyRecover,
                transform(session, OP_VERIFY_RECOVER, 0xA5, in, in_length, out, out_length, 1))

/* Dual-function updates: the hashing side sees the plain text. */
static CK_RV dual(CK_SESSION_HANDLE session, int hash_kind, int cipher_kind, int hash_input,
                  CK_BYTE_PTR in, CK_ULONG in_length, CK_BYTE_PTR out, CK_ULONG_PTR out_length) {
  CK_RV rv;
  /* Both operations have to be running, and both are looked up before anything changes. */
  Op* hash = op_of(session, hash_kind, &rv);
  if (hash == NULL) return rv;
  Op* cipher = op_of(session, cipher_kind, &rv);
  if (cipher == NULL) return rv;
  if (in == NULL && in_length > 0) return CKR_ARGUMENTS_BAD;
  rv = xor_output(in, in_length, 0x5A, out, out_length);
  /* A size query or a short buffer returns before the hash moves, so repeating the call with
     enough room counts the data once. */
  if (rv != CKR_OK || out == NULL) return rv;
  /* `hash_input` says which side is the plain text: the input when encrypting, the output when
     decrypting. Both have in_length bytes, since XOR keeps the length. */
  hash->hash = hash_input ? fnv(hash->hash, in, in_length) : fnv(hash->hash, out, in_length);
  return CKR_OK;
}

/* Pass 1 when encrypting and 0 when decrypting. Neither operation ends here; each needs its own
   Final call. */
IN_OUT_FUNCTION(C_DigestEncryptUpdate,
                dual(session, OP_DIGEST, OP_ENCRYPT, 1, in, in_length, out, out_length))
IN_OUT_FUNCTION(C_DecryptDigestUpdate,
                dual(session, OP_DIGEST, OP_DECRYPT, 0, in, in_length, out, out_length))
IN_OUT_FUNCTION(C_SignEncryptUpdate,
                dual(session, OP_SIGN, OP_ENCRYPT, 1, in, in_length, out, out_length))
IN_OUT_FUNCTION(C_DecryptVerifyUpdate,
                dual(session, OP_VERIFY, OP_DECRYPT, 0, in, in_length, out, out_length))

/* ---- keys ---- */

static CK_RV make_key(const char* kind, CK_ATTRIBUTE_PTR attrs, CK_ULONG count,
                      CK_OBJECT_HANDLE_PTR key) {
  /* At most 31 attributes, which leaves room in `all` for the one added below. */
  if (key == NULL || count > MAX_ATTRS - 1) return CKR_ARGUMENTS_BAD;
  CK_ATTRIBUTE all[MAX_ATTRS];
  /* With a count of 0 the caller's pointer may be null and is not used. */
  if (count) memcpy(all, attrs, count * sizeof *attrs);
  /* Notes which function made the key, as text without a terminator ("secret" is 6 bytes). The
     type works out as 0x80000003, in the range kept for vendors, so the note does not replace a
     CKA_LABEL from the caller. */
  all[count] = (CK_ATTRIBUTE){CKA_LABEL + 0x80000000UL, (CK_VOID_PTR)kind, strlen(kind)};
  pthread_mutex_lock(&g_lock);
  CK_RV rv = new_object(all, count + 1, key);
  pthread_mutex_unlock(&g_lock);
  return rv;
}

/* No key material is made: the new object has a CKA_VALUE only if the template brings one. The
   mechanism is recorded and nothing more. */
static CK_RV C_GenerateKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                           CK_ATTRIBUTE_PTR attrs, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
  BEGIN("C_GenerateKey");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_mechanism(&line_, mechanism));
  LOG(line_template(&line_, "template", attrs, count));
  if (session_of(session) == NULL) FINISH("C_GenerateKey", CKR_SESSION_HANDLE_INVALID);
  FINISH("C_GenerateKey", make_key("secret", attrs, count, key));
}

static CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                               CK_ATTRIBUTE_PTR public_attrs, CK_ULONG public_count,
                               CK_ATTRIBUTE_PTR private_attrs, CK_ULONG private_count,
                               CK_OBJECT_HANDLE_PTR public_key, CK_OBJECT_HANDLE_PTR private_key) {
  BEGIN("C_GenerateKeyPair");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_mechanism(&line_, mechanism));
  LOG(line_template(&line_, "public", public_attrs, public_count));
  LOG(line_template(&line_, "private", private_attrs, private_count));
  if (session_of(session) == NULL) FINISH("C_GenerateKeyPair", CKR_SESSION_HANDLE_INVALID);
  /* The public key is made first, so with an empty object table the pair gets the handles 1 and 2,
     in that order. */
  CK_RV rv = make_key("public", public_attrs, public_count, public_key);
  if (rv == CKR_OK) rv = make_key("private", private_attrs, private_count, private_key);
  FINISH("C_GenerateKeyPair", rv);
}

/* A wrapped key is its CKA_VALUE XOR 0x5A. */
static CK_RV C_WrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                       CK_OBJECT_HANDLE wrapping_key, CK_OBJECT_HANDLE key, CK_BYTE_PTR out,
                       CK_ULONG_PTR out_length) {
  BEGIN("C_WrapKey");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_mechanism(&line_, mechanism));
  LOG(line_ulong(&line_, "wrappingKey", wrapping_key));
  LOG(line_ulong(&line_, "key", key));
  LOG(line_ulong(&line_, "outLen", out_length ? *out_length : 0));
  if (session_of(session) == NULL) FINISH("C_WrapKey", CKR_SESSION_HANDLE_INVALID);
  /* The wrapping key has to exist, but its value plays no part in the result. */
  if (object_of(wrapping_key) == NULL) FINISH("C_WrapKey", CKR_WRAPPING_KEY_HANDLE_INVALID);
  Object* object = object_of(key);
  if (object == NULL) FINISH("C_WrapKey", CKR_KEY_HANDLE_INVALID);
  Attr* value = find_attr(object, CKA_VALUE);
  if (value == NULL) FINISH("C_WrapKey", CKR_KEY_NOT_WRAPPABLE);
  /* xor_output also answers the size query and the short buffer, as it does for the ciphers. */
  FINISH("C_WrapKey", xor_output(value->value, value->length, 0x5A, out, out_length));
}

/* Undoes C_WrapKey with the same XOR, so a key that was wrapped and unwrapped has its old
   CKA_VALUE; its other attributes come from the template alone. */
static CK_RV C_UnwrapKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                         CK_OBJECT_HANDLE unwrapping_key, CK_BYTE_PTR wrapped,
                         CK_ULONG wrapped_length, CK_ATTRIBUTE_PTR attrs, CK_ULONG count,
                         CK_OBJECT_HANDLE_PTR key) {
  BEGIN("C_UnwrapKey");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_mechanism(&line_, mechanism));
  LOG(line_ulong(&line_, "unwrappingKey", unwrapping_key));
  LOG(line_bytes(&line_, "wrapped", wrapped, wrapped_length));
  LOG(line_template(&line_, "template", attrs, count));
  if (session_of(session) == NULL) FINISH("C_UnwrapKey", CKR_SESSION_HANDLE_INVALID);
  if (object_of(unwrapping_key) == NULL) FINISH("C_UnwrapKey", CKR_UNWRAPPING_KEY_HANDLE_INVALID);
  /* The upper limit is the size of `plain`. */
  if (wrapped == NULL || wrapped_length == 0 || wrapped_length > 1024)
    FINISH("C_UnwrapKey", CKR_WRAPPED_KEY_LEN_RANGE);
  if (key == NULL || count > MAX_ATTRS - 1) FINISH("C_UnwrapKey", CKR_ARGUMENTS_BAD);
  CK_BYTE plain[1024];
  for (CK_ULONG i = 0; i < wrapped_length; ++i) plain[i] = wrapped[i] ^ 0x5A;
  CK_ATTRIBUTE all[MAX_ATTRS];
  if (count) memcpy(all, attrs, count * sizeof *attrs);
  /* Goes in last, so it replaces a CKA_VALUE that the caller's template may hold. new_object
     copies the bytes, so they may lie on this function's stack. */
  all[count] = (CK_ATTRIBUTE){CKA_VALUE, plain, wrapped_length};
  pthread_mutex_lock(&g_lock);
  CK_RV rv = new_object(all, count + 1, key);
  pthread_mutex_unlock(&g_lock);
  FINISH("C_UnwrapKey", rv);
}

static CK_RV C_DeriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                         CK_OBJECT_HANDLE base_key, CK_ATTRIBUTE_PTR attrs, CK_ULONG count,
                         CK_OBJECT_HANDLE_PTR key) {
  BEGIN("C_DeriveKey");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_mechanism(&line_, mechanism));
  LOG(line_ulong(&line_, "baseKey", base_key));
  LOG(line_template(&line_, "template", attrs, count));
  if (session_of(session) == NULL) FINISH("C_DeriveKey", CKR_SESSION_HANDLE_INVALID);
  if (object_of(base_key) == NULL) FINISH("C_DeriveKey", CKR_KEY_HANDLE_INVALID);
  /* Nothing is computed from the base key: the result holds the caller's template and the note
     "derived". */
  FINISH("C_DeriveKey", make_key("derived", attrs, count, key));
}

/* ---- random, status, events ---- */

static CK_RV C_SeedRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG seed_length) {
  /* The session is recorded but not checked, so every handle is accepted. */
  BEGIN("C_SeedRandom");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_bytes(&line_, "seed", seed, seed_length));
  FINISH("C_SeedRandom", CKR_OK); /* the benchmarks' no-op call */
}

static CK_RV C_GenerateRandom(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG length) {
  BEGIN("C_GenerateRandom");
  LOG(line_ulong(&line_, "session", session));
  LOG(line_ulong(&line_, "length", length));
  LOG(line_add(&line_, " out=%s", out ? "set" : "-"));
  if (session_of(session) == NULL) FINISH("C_GenerateRandom", CKR_SESSION_HANDLE_INVALID);
  if (out == NULL && length > 0) FINISH("C_GenerateRandom", CKR_ARGUMENTS_BAD);
  /* A fixed pattern a test can predict: 3, 10, 17 and so on. It wraps at 256, so byte 37 is 262 -
     256 = 6. */
  for (CK_ULONG i = 0; i < length; ++i) out[i] = (CK_BYTE)(i * 7 + 3);
  FINISH("C_GenerateRandom", CKR_OK);
}

static CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE session) {
  (void)session;
  /* The fixed answer the standard gives for this old function. Without BEGIN and FINISH, the call
     is neither recorded nor open to the script; the same goes for C_CancelFunction. */
  return CKR_FUNCTION_NOT_PARALLEL;
}

static CK_RV C_CancelFunction(CK_SESSION_HANDLE session) {
  (void)session;
  return CKR_FUNCTION_NOT_PARALLEL;
}

static CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR reserved) {
  BEGIN("C_WaitForSlotEvent");
  LOG(line_ulong(&line_, "flags", flags));
  LOG(line_add(&line_, " reserved=%s", reserved ? "set" : "-"));
  if (slot == NULL) FINISH("C_WaitForSlotEvent", CKR_ARGUMENTS_BAD);
  /* Never waits, whatever the flags ask for: without a scripted event it answers at once. A
     scripted event is not used up, so every call reports it again. */
  if (g_slot_event == (CK_ULONG)-1) FINISH("C_WaitForSlotEvent", CKR_NO_EVENT);
  *slot = g_slot_event;
  FINISH("C_WaitForSlotEvent", CKR_OK);
}

EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  /* Has its own variable because the caller needs this function before C_Initialize, which reads
     the script. When it is set, the answer is given without writing `*list`, so even a 0, which is
     CKR_OK, leaves the caller's pointer as it was. */
  const char* answer = getenv("KV_FAKE_P11_FUNCTION_LIST_RV");
  if (answer != NULL) return parse_number(answer);
  if (list == NULL) return CKR_ARGUMENTS_BAD;
  /* The entries are matched by position and must follow the member order of CK_FUNCTION_LIST. Many
     of them share a signature, such as C_EncryptInit and C_DecryptInit, so the compiler would
     accept two that were swapped. */
  g_functions = (CK_FUNCTION_LIST){
      {2, 40},
      C_Initialize,
      C_Finalize,
      C_GetInfo,
      C_GetFunctionList,
      C_GetSlotList,
      C_GetSlotInfo,
      C_GetTokenInfo,
      C_GetMechanismList,
      C_GetMechanismInfo,
      C_InitToken,
      C_InitPIN,
      C_SetPIN,
      C_OpenSession,
      C_CloseSession,
      C_CloseAllSessions,
      C_GetSessionInfo,
      C_GetOperationState,
      C_SetOperationState,
      C_Login,
      C_Logout,
      C_CreateObject,
      C_CopyObject,
      C_DestroyObject,
      C_GetObjectSize,
      C_GetAttributeValue,
      C_SetAttributeValue,
      C_FindObjectsInit,
      C_FindObjects,
      C_FindObjectsFinal,
      C_EncryptInit,
      C_Encrypt,
      C_EncryptUpdate,
      C_EncryptFinal,
      C_DecryptInit,
      C_Decrypt,
      C_DecryptUpdate,
      C_DecryptFinal,
      C_DigestInit,
      C_Digest,
      C_DigestUpdate,
      C_DigestKey,
      C_DigestFinal,
      C_SignInit,
      C_Sign,
      C_SignUpdate,
      C_SignFinal,
      C_SignRecoverInit,
      C_SignRecover,
      C_VerifyInit,
      C_Verify,
      C_VerifyUpdate,
      C_VerifyFinal,
      C_VerifyRecoverInit,
      C_VerifyRecover,
      C_DigestEncryptUpdate,
      C_DecryptDigestUpdate,
      C_SignEncryptUpdate,
      C_DecryptVerifyUpdate,
      C_GenerateKey,
      C_GenerateKeyPair,
      C_WrapKey,
      C_UnwrapKey,
      C_DeriveKey,
      C_SeedRandom,
      C_GenerateRandom,
      C_GetFunctionStatus,
      C_CancelFunction,
      C_WaitForSlotEvent,
  };
  *list = &g_functions;
  return CKR_OK;
}
