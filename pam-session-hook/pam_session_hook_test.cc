// Tests of the built module, loaded two ways: by the real Linux-PAM from a private
// configuration folder (pam_start_confdir, module named by absolute path), and by
// dlopen with its entry points called directly on a PAM handle.
#include <dlfcn.h>
#include <security/pam_appl.h>
#include <security/pam_modules.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace kolvarine::pamhook {
namespace {

namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

constexpr char kServiceName[] = "kv-hook";
constexpr char kProbeName[] = "kv-hook-probe";

enum class Service { kAuthenticate, kSetcred, kAcctMgmt, kChauthtok, kOpenSession, kCloseSession };

struct ServiceInfo {
  const char* symbol;                      // the module's entry point
  int (*through_pam)(pam_handle_t*, int);  // the library call that reaches it
};

ServiceInfo Info(Service service) {
  switch (service) {
    case Service::kAuthenticate:
      return {"pam_sm_authenticate", pam_authenticate};
    case Service::kSetcred:
      return {"pam_sm_setcred", pam_setcred};
    case Service::kAcctMgmt:
      return {"pam_sm_acct_mgmt", pam_acct_mgmt};
    case Service::kChauthtok:
      return {"pam_sm_chauthtok", pam_chauthtok};
    case Service::kOpenSession:
      return {"pam_sm_open_session", pam_open_session};
    case Service::kCloseSession:
      return {"pam_sm_close_session", pam_close_session};
  }
  return {};
}

// The application's side of a conversation: PAM asks it for the user name when none
// is set. No reply makes the conversation fail.
int Converse(int count, const pam_message** /*messages*/, pam_response** responses, void* data) {
  const auto* reply = static_cast<const std::optional<std::string>*>(data);
  if (!reply->has_value()) return PAM_CONV_ERR;
  auto* out = static_cast<pam_response*>(calloc(count, sizeof(pam_response)));
  for (int i = 0; i < count; ++i) out[i].resp = strdup((*reply)->c_str());
  *responses = out;  // PAM frees these
  return PAM_SUCCESS;
}

class HookTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv-pam-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "pam.d");
    record_ = (dir_ / "record").string();
    WriteService({});

    // Bare hook names are looked up on PATH; the probe's folder goes first.
    if (const char* path = getenv("PATH")) old_path_ = path;
    std::string path = fs::path(KV_HOOK_PROBE).parent_path().string() + ":" + old_path_;
    setenv("PATH", path.c_str(), 1);

    module_ = dlopen(KV_PAM_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
  }

  void TearDown() override {
    if (pamh_ != nullptr) pam_end(pamh_, PAM_SUCCESS);
    if (module_ != nullptr) dlclose(module_);
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  Argv Expand(Argv args) const {
    for (auto& arg : args) {
      if (arg == "$PROBE") arg = KV_HOOK_PROBE;
      if (arg == "$RECORD") arg = record_;
    }
    return args;
  }

  // One service whose four stacks are each this module alone, with these arguments.
  void WriteService(const Argv& args) {
    std::ofstream out(dir_ / "pam.d" / kServiceName);
    for (const char* type : {"auth", "account", "password", "session"}) {
      out << type << " required " << KV_PAM_MODULE;
      for (const auto& arg : args) out << ' ' << arg;
      out << '\n';
    }
  }

  pam_handle_t* Start(const std::optional<std::string>& user) {
    conversation_ = {Converse, &reply_};
    std::string confdir = (dir_ / "pam.d").string();
    int status = pam_start_confdir(kServiceName, user ? user->c_str() : nullptr, &conversation_,
                                   confdir.c_str(), &pamh_);
    EXPECT_EQ(status, PAM_SUCCESS);
    return pamh_;
  }

  int CallDirect(Service service, int argc, const char** argv) {
    auto entry = reinterpret_cast<int (*)(pam_handle_t*, int, int, const char**)>(
        dlsym(module_, Info(service).symbol));
    EXPECT_NE(entry, nullptr) << Info(service).symbol;
    return entry == nullptr ? -1 : entry(pamh_, 0, argc, argv);
  }

  int CallDirect(Service service, const Argv& args) {
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return CallDirect(service, static_cast<int>(argv.size()), argv.data());
  }

  std::optional<std::string> User() const {
    const void* item = nullptr;
    if (pam_get_item(pamh_, PAM_USER, &item) != PAM_SUCCESS || item == nullptr) return {};
    return static_cast<const char*>(item);
  }

  // Every run of the probe so far, each as the argument vector it received.
  std::vector<Argv> Runs() const {
    std::ifstream in(record_, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> fields;
    for (size_t at = 0; at < data.size();) {
      size_t end = data.find('\0', at);
      fields.push_back(data.substr(at, end - at));
      at = end + 1;
    }
    std::vector<Argv> runs;
    for (size_t i = 0; i < fields.size();) {
      size_t count = std::stoul(fields[i++]);
      runs.emplace_back(fields.begin() + i, fields.begin() + i + count);
      i += count;
    }
    return runs;
  }

  fs::path dir_;
  std::string record_;
  std::string old_path_;
  void* module_ = nullptr;
  pam_handle_t* pamh_ = nullptr;
  std::optional<std::string> reply_;
  pam_conv conversation_{};
};

struct Case {
  const char* name = "";
  Service service = Service::kOpenSession;
  std::optional<std::string> user = {};   // set when the handle starts; none leaves it unset
  std::optional<std::string> reply = {};  // the conversation's answer; none fails it
  Argv args = {};                         // the module arguments
  int want = PAM_SUCCESS;
  std::vector<Argv> want_runs = {};
  std::optional<std::string> want_user = {};
};

constexpr char kOddUser[] = "o'brien \"x\"; rm -rf / $(id) `id` | & > * \\ $HOME";

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {.name = "NoHookRunsNothing",
     .service = Service::kOpenSession,
     .user = "alice",
     .want = PAM_SUCCESS,
     .want_user = "alice"},
    {.name = "NoHookWithoutUserIsUnknown",
     .service = Service::kOpenSession,
     .want = PAM_USER_UNKNOWN},
    {.name = "EmptyUserIsUnknownBeforeRunning",
     .service = Service::kOpenSession,
     .user = "",
     .args = {"$PROBE", "$RECORD", "exit:0"},
     .want = PAM_USER_UNKNOWN,
     .want_user = ""},
    {.name = "EmptyAnswerIsUnknownBeforeRunning",
     .service = Service::kCloseSession,
     .reply = "",
     .args = {"$PROBE", "$RECORD", "exit:0"},
     .want = PAM_USER_UNKNOWN,
     .want_user = ""},
    {.name = "OpenRunsHookWithEventAndUser",
     .service = Service::kOpenSession,
     .user = "alice",
     .args = {"$PROBE", "$RECORD", "exit:0", "--quiet"},
     .want = PAM_SUCCESS,
     .want_runs = {{"$PROBE", "$RECORD", "exit:0", "--quiet", "open", "alice"}},
     .want_user = "alice"},
    {.name = "CloseRunsHookWithEventAndUser",
     .service = Service::kCloseSession,
     .user = "alice",
     .args = {"$PROBE", "$RECORD", "exit:0"},
     .want = PAM_SUCCESS,
     .want_runs = {{"$PROBE", "$RECORD", "exit:0", "close", "alice"}},
     .want_user = "alice"},
    {.name = "UserAskedThroughConversation",
     .service = Service::kOpenSession,
     .reply = "bob",
     .args = {"$PROBE", "$RECORD", "exit:0"},
     .want = PAM_SUCCESS,
     .want_runs = {{"$PROBE", "$RECORD", "exit:0", "open", "bob"}},
     .want_user = "bob"},
    {.name = "HookExitingNonZeroFails",
     .service = Service::kOpenSession,
     .user = "alice",
     .args = {"$PROBE", "$RECORD", "exit:1"},
     .want = PAM_SESSION_ERR,
     .want_runs = {{"$PROBE", "$RECORD", "exit:1", "open", "alice"}},
     .want_user = "alice"},
    {.name = "MissingHookFails",
     .service = Service::kOpenSession,
     .user = "alice",
     .args = {"/nonexistent/kv-hook", "$RECORD", "exit:0"},
     .want = PAM_SESSION_ERR,
     .want_user = "alice"},
    {.name = "HookKilledBySignalFails",
     .service = Service::kCloseSession,
     .user = "alice",
     .args = {"$PROBE", "$RECORD", "kill:9"},
     .want = PAM_SESSION_ERR,
     .want_runs = {{"$PROBE", "$RECORD", "kill:9", "close", "alice"}},
     .want_user = "alice"},
    {.name = "BareNameFoundOnPath",
     .service = Service::kOpenSession,
     .user = "alice",
     .args = {kProbeName, "$RECORD", "exit:0"},
     .want = PAM_SUCCESS,
     .want_runs = {{kProbeName, "$RECORD", "exit:0", "open", "alice"}},
     .want_user = "alice"},
    {.name = "UserWithShellCharactersIsOneArgument",
     .service = Service::kOpenSession,
     .user = kOddUser,
     .args = {"$PROBE", "$RECORD", "exit:0"},
     .want = PAM_SUCCESS,
     .want_runs = {{"$PROBE", "$RECORD", "exit:0", "open", kOddUser}},
     .want_user = kOddUser},
    {.name = "AuthenticateKeepsKnownUser",
     .service = Service::kAuthenticate,
     .user = "alice",
     .args = {"$PROBE", "$RECORD", "exit:0"},
     .want = PAM_SUCCESS,
     .want_user = "alice"},
    {.name = "AuthenticateDefaultsEmptyUser",
     .service = Service::kAuthenticate,
     .user = "",
     .want = PAM_SUCCESS,
     .want_user = "nobody"},
    {.name = "AuthenticateDefaultsEmptyAnswer",
     .service = Service::kAuthenticate,
     .reply = "",
     .want = PAM_SUCCESS,
     .want_user = "nobody"},
    {.name = "AuthenticatePassesFailedConversationOn",
     .service = Service::kAuthenticate,
     .want = PAM_CONV_ERR},
    {.name = "SetcredSucceeds",
     .service = Service::kSetcred,
     .args = {"$PROBE", "$RECORD", "exit:1"},
     .want = PAM_SUCCESS},
    {.name = "AcctMgmtSucceeds",
     .service = Service::kAcctMgmt,
     .args = {"$PROBE", "$RECORD", "exit:1"},
     .want = PAM_SUCCESS},
    {.name = "ChauthtokSucceeds",
     .service = Service::kChauthtok,
     .args = {"$PROBE", "$RECORD", "exit:1"},
     .want = PAM_SUCCESS},
};

enum class Via { kDirect, kLibrary };

void PrintTo(Via via, std::ostream* os) { *os << (via == Via::kDirect ? "direct" : "library"); }

class HookCaseTest : public HookTest, public testing::WithParamInterface<std::tuple<Case, Via>> {};

TEST_P(HookCaseTest, Status) {
  const auto& [c, via] = GetParam();
  const Argv args = Expand(c.args);
  WriteService(args);
  reply_ = c.reply;
  ASSERT_NE(Start(c.user), nullptr);

  int got =
      via == Via::kDirect ? CallDirect(c.service, args) : Info(c.service).through_pam(pamh_, 0);

  EXPECT_EQ(got, c.want) << pam_strerror(pamh_, got);
  std::vector<Argv> want_runs;
  for (const auto& run : c.want_runs) want_runs.push_back(Expand(run));
  EXPECT_EQ(Runs(), want_runs);
  EXPECT_EQ(User(), c.want_user);
}

INSTANTIATE_TEST_SUITE_P(All, HookCaseTest,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Via::kDirect, Via::kLibrary)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Via::kDirect ? "_Direct"
                                                                           : "_Library");
                         });

// Argument lists that name no hook, in the forms only a direct caller can pass.
TEST_F(HookTest, AbsentHookRunsNothing) {
  ASSERT_NE(Start("alice"), nullptr);
  const char* empty_first[] = {"", "ignored"};
  const char* null_first[] = {nullptr};
  const char* one[] = {"true"};
  struct {
    int argc;
    const char** argv;
  } forms[] = {{0, one}, {-1, one}, {1, nullptr}, {1, null_first}, {2, empty_first}};
  for (const auto& form : forms) {
    EXPECT_EQ(CallDirect(Service::kOpenSession, form.argc, form.argv), PAM_SUCCESS)
        << "argc " << form.argc;
  }
}

volatile sig_atomic_t interrupts = 0;

TEST_F(HookTest, WaitResumesAfterSignal) {
  struct sigaction counting {
  }, old{};
  counting.sa_handler = [](int) { interrupts = interrupts + 1; };
  counting.sa_flags = 0;  // no SA_RESTART: the wait really is interrupted
  ASSERT_EQ(sigaction(SIGUSR1, &counting, &old), 0);
  ASSERT_NE(Start("alice"), nullptr);

  int got = CallDirect(Service::kOpenSession, Expand({"$PROBE", "$RECORD", "nag:20"}));

  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(got, PAM_SUCCESS);
  EXPECT_GT(interrupts, 0);
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(HookTest, WaitFailureFailsSession) {
  // With SIGCHLD ignored the kernel reaps the child itself and the wait fails.
  auto old = signal(SIGCHLD, SIG_IGN);
  ASSERT_NE(Start("alice"), nullptr);

  int got = CallDirect(Service::kOpenSession, Expand({"$PROBE", "$RECORD", "exit:0"}));

  signal(SIGCHLD, old);
  EXPECT_EQ(got, PAM_SESSION_ERR);
  EXPECT_EQ(Runs().size(), 1u);
}

// The module as a whole stack would use it: authentication supplies the user, then the
// session opens and closes, each a run of its own.
TEST_F(HookTest, StackRunsOpenThenCloseForDefaultUser) {
  const Argv args = Expand({"$PROBE", "$RECORD", "exit:0"});
  WriteService(args);
  reply_ = "";
  ASSERT_NE(Start(std::nullopt), nullptr);

  EXPECT_EQ(pam_authenticate(pamh_, 0), PAM_SUCCESS);
  EXPECT_EQ(pam_acct_mgmt(pamh_, 0), PAM_SUCCESS);
  EXPECT_EQ(pam_setcred(pamh_, PAM_ESTABLISH_CRED), PAM_SUCCESS);
  EXPECT_EQ(pam_open_session(pamh_, 0), PAM_SUCCESS);
  EXPECT_EQ(pam_close_session(pamh_, 0), PAM_SUCCESS);

  Argv open = args, close = args;
  open.insert(open.end(), {"open", "nobody"});
  close.insert(close.end(), {"close", "nobody"});
  EXPECT_EQ(Runs(), (std::vector<Argv>{open, close}));
}

TEST_F(HookTest, ExportsOnlyEntryPoints) {
  EXPECT_EQ(dlsym(module_, "kv_run_hook"), nullptr);
  EXPECT_NE(dlsym(module_, "pam_sm_open_session"), nullptr);
}

}  // namespace
}  // namespace kolvarine::pamhook
