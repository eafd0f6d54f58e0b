/*
 * Gives a test its own SoftHSM2 store: Create makes a temporary folder with a token directory and
 * a configuration file, InitToken adds a token by running softhsm2-util, and the destructor
 * deletes the folder. RunUtil hands the configuration to the tool through the child's environment,
 * while code that loads the module in this process needs UseInThisProcess first. Slot numbers are
 * read back from the tool's output, so labels must be unique within a store.
 */
#include "internal/ee/services/hsm/hsmtest/softhsm.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kolvarine::hsmtest {
namespace {

using errutil::Fail;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// softhsm2-util's path, or empty.
std::string UtilPath() {
  for (const char* path : {"/usr/bin/softhsm2-util", "/usr/local/bin/softhsm2-util"}) {
    if (Exists(path)) return path;
  }
  return "";
}

std::string RandomHex(size_t bytes) {
  std::random_device rd;
  std::string out;
  // Two digits per byte, so RandomHex(8) gives a 16-character PIN.
  for (size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

// Runs softhsm2-util with `args` and SOFTHSM2_CONF = `conf`; its standard
// output and error together.
errutil::Result<std::string> RunUtil(const std::string& conf,
                                     const std::vector<std::string>& args) {
  const std::string util = UtilPath();
  // Built before the fork: the child only calls what is safe between fork and exec.
  std::vector<std::string> env_entries = {"SOFTHSM2_CONF=" + conf};
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited setting is left out, because with two entries of the same name the child could
    // read the wrong one.
    if (std::string_view(*e).starts_with("SOFTHSM2_CONF=")) continue;
    env_entries.emplace_back(*e);
  }
  std::vector<char*> envp, argv = {const_cast<char*>(util.c_str())};
  // These pointers refer into env_entries, so that vector must not change from here until the
  // exec.
  for (auto& e : env_entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return Fail(errutil::Err("pipe failed"));
  pid_t pid = fork();
  if (pid < 0) return Fail(errutil::Err("fork failed"));
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve failed, for instance when the tool is not installed and the path is
    // empty. _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(127);
  }
  // The parent must drop its write end, or the read loop would never see the end of the output.
  close(fds[1]);
  std::string out;
  char buf[512];
  // Output is drained before waitpid; a child blocked on a full pipe would otherwise never exit.
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Fail(errutil::Errorf("softhsm2-util failed: {}", out));
  return out;
}

}  // namespace

std::string ModulePath() {
  if (UtilPath().empty()) return "";
  // A path set in the environment is final: if it does not exist the result is empty, with no fall
  // back to the usual places.
  if (std::string path = testutil::Env("KV_SOFTHSM2_MODULE"); !path.empty())
    return Exists(path) ? path : "";
  for (const char* path :
       {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
    if (Exists(path)) return path;
  }
  return "";
}

errutil::Result<std::unique_ptr<SoftHsm>> SoftHsm::Create() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kv-softhsm-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on tmpl holds the real folder name.
  if (mkdtemp(tmpl.data()) == nullptr) return Fail(errutil::Err("mkdtemp failed"));
  std::string tokens = tmpl + "/tokens";
  std::filesystem::create_directory(tokens);
  std::string conf = tmpl + "/softhsm2.conf";
  std::ofstream(conf) << "directories.tokendir = " << tokens
                      << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  return std::unique_ptr<SoftHsm>(new SoftHsm(tmpl, conf));
}

SoftHsm::~SoftHsm() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void SoftHsm::UseInThisProcess() const { setenv("SOFTHSM2_CONF", conf_.c_str(), 1); }

errutil::Result<TestToken> SoftHsm::InitToken(const std::string& label) const {
  TestToken token{.label = label, .slot = 0, .pin = RandomHex(8)};
  // The security officer PIN is random and not kept; only the user PIN is returned.
  auto out = RunUtil(conf_, {"--init-token", "--free", "--label", label, "--so-pin", RandomHex(8),
                             "--pin", token.pin});
  if (!out) return Fail(out.error());
  // SoftHSM2 moves a freshly initialised token to a slot of its own: look it up
  // by its label.
  auto slot = SlotOfToken(label);
  if (!slot) return Fail(slot.error());
  token.slot = *slot;
  return token;
}

std::map<std::string, std::string> SoftHsm::ServerSettings(const std::string& module,
                                                           const TestToken& token,
                                                           const std::string& key_label) const {
  return {
      {"SOFTHSM2_CONF", conf_},
      {"HSM_LIB_PATH", module},
      {"HSM_SLOT", std::to_string(token.slot)},
      {"HSM_PIN", token.pin},
      {"HSM_KEY_LABEL", key_label},
  };
}

errutil::Result<int64_t> SoftHsm::SlotOfToken(const std::string& label) const {
  auto out = RunUtil(conf_, {"--show-slots"});
  if (!out) return Fail(out.error());
  // A "Slot <n>" line opens each slot's block; its token's "Label:" line follows,
  // the 32-byte label padded with blanks.
  static const std::regex kSlot(R"(^Slot ([0-9]+)\s*$)");
  // The lazy group leaves the trailing blanks to the last \s*, so a padded "kv-test   " is
  // captured as "kv-test".
  static const std::regex kLabel(R"(^\s+Label:\s*(.*?)\s*$)");
  std::vector<int64_t> found;
  std::optional<int64_t> slot;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kSlot)) {
      // Remembered for the lines that follow, so a label is credited to the latest slot seen.
      slot = std::stoll(m[1].str());
    } else if (slot && std::regex_match(line, m, kLabel) && m[1].str() == label) {
      found.push_back(*slot);
    }
  }
  // No match and several matches are both errors: a second InitToken with the same label fails
  // here rather than returning an arbitrary slot.
  if (found.size() != 1)
    return Fail(errutil::Errorf("softhsm2-util: {} tokens labelled {:?} in: {}", found.size(),
                                label, *out));
  return found.front();
}

}  // namespace kolvarine::hsmtest
