// A plain driver for the fuzz target where no libFuzzer is at hand: runs every
// file of the corpus folders, then a bounded number of random mutations of
// them (bytes flipped, inserted, deleted or copied, dictionary words spliced
// in). Usage: tavrel_load_replay MUTATIONS SEED DICT DIR...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The quoted words of a libFuzzer dictionary ("kw=\"$eq\"" or "\"$eq\"").
std::vector<std::string> ReadDictionary(const std::filesystem::path& path) {
  std::vector<std::string> words;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::size_t open = line.find('"');
    std::size_t close = line.rfind('"');
    if (line.starts_with('#') || open == std::string::npos || close <= open) continue;
    std::string word;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\' && i + 1 < close) ++i;
      word += line[i];
    }
    words.push_back(word);
  }
  return words;
}

void Run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s MUTATIONS SEED DICT DIR...\n", argv[0]);
    return 2;
  }
  const long mutations = std::strtol(argv[1], nullptr, 10);
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
  const std::vector<std::string> words = ReadDictionary(argv[3]);
  std::vector<std::string> corpus;
  for (int i = 4; i < argc; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
      if (entry.is_regular_file()) corpus.push_back(ReadFile(entry.path()));
    }
  }
  if (corpus.empty()) corpus.emplace_back("[]");
  for (const std::string& input : corpus) Run(input);

  auto below = [&rng](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  for (long m = 0; m < mutations; ++m) {
    std::string input = corpus[below(corpus.size())];
    for (int steps = 1 + static_cast<int>(below(4)); steps > 0; --steps) {
      std::size_t at = below(input.size() + 1);
      switch (below(5)) {
        case 0:
          if (at < input.size()) input[at] = static_cast<char>(input[at] ^ (1 << below(8)));
          break;
        case 1:
          input.insert(at, 1, static_cast<char>(rng()));
          break;
        case 2:
          input.erase(at, below(8));
          break;
        case 3:
          input.insert(at, input.substr(below(input.size() + 1), below(16)));
          break;
        default:
          if (!words.empty()) input.insert(at, words[below(words.size())]);
      }
    }
    Run(input);
    // Inputs that still read as JSON become seeds for later mutations.
    if (input.size() < 4096 && below(16) == 0) corpus.push_back(input);
  }
  std::printf("ran %ld mutations; the corpus grew to %zu inputs\n", mutations, corpus.size());
  return 0;
}
