// Stand-in for libFuzzer where clang is missing: replays the corpus, then feeds mutations of it
// (byte flips, inserts, deletes, splices, from a fixed seed) until the time is up. Each input has
// a time limit; a crash or an abort in the target ends the run with a non-zero status.
//
//   server_fuzz_replay [-max_total_time=S] [-seed=N] [-timeout=S] CORPUS_DIR_OR_FILE...
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
const std::string* current = nullptr;

void on_alarm(int) {
  const char msg[] = "server_fuzz_replay: input timed out\n";
  (void)!write(2, msg, sizeof msg - 1);
  if (current) {
    std::ofstream("timeout-input", std::ios::binary) << *current;
  }
  _exit(70);
}

void run(const std::string& in, unsigned timeout) {
  current = &in;
  alarm(timeout);
  auto t0 = std::chrono::steady_clock::now();
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  alarm(0);
  current = nullptr;
  // Slow inputs are worth a look even below the limit.
  static const char* show = std::getenv("FUZZ_SHOW_SLOW");  // seconds
  if (show && s > std::atof(show) && s > 1) std::ofstream("slow-input", std::ios::binary) << in;
  if (show && s > std::atof(show)) std::cerr << "slow input (" << s << " s): " << in.substr(0, 300) << "\n";
}

std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
  int rounds = 1 + int(rng() % 4);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 6) {
      case 0: if (!s.empty()) s[pick(s.size())] ^= char(1u << (rng() % 8)); break;
      case 1: if (!s.empty()) s[pick(s.size())] = char(rng()); break;
      case 2: s.insert(pick(s.size() + 1), 1 + pick(8), char(rng())); break;
      case 3: if (!s.empty()) { size_t p = pick(s.size()); s.erase(p, 1 + pick(16)); } break;
      case 4: {  // splice in a piece of another input
        const std::string& o = corpus[pick(corpus.size())];
        if (!o.empty()) { size_t p = pick(o.size()); s.insert(pick(s.size() + 1), o.substr(p, 1 + pick(32))); }
        break;
      }
      case 5: {  // a token that often matters to parsers
        static const char* tokens[] = {"\"", "{", "}", "[", "]", ",", ":", "null", "-1", "1e999", "\\u0000",
                                       "99999999999999999999", "\n", "\r\n", "%", "/", "@ID@", "@TOKEN@"};
        s.insert(pick(s.size() + 1), tokens[pick(std::size(tokens))]);
        break;
      }
    }
  }
  if (s.size() > 8192) s.resize(8192);
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  double total = 30;
  uint64_t seed = 1;
  unsigned timeout = 20;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("-max_total_time=", 0) == 0) total = std::stod(a.substr(16));
    else if (a.rfind("-seed=", 0) == 0) seed = std::stoull(a.substr(6));
    else if (a.rfind("-timeout=", 0) == 0) timeout = unsigned(std::stoul(a.substr(9)));
    else if (a.rfind("-", 0) == 0) continue;  // libFuzzer flags without meaning here
    else {
      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(a))
        for (const auto& e : std::filesystem::directory_iterator(a)) files.push_back(e.path());
      else
        files.push_back(a);
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        corpus.push_back(ss.str());
      }
    }
  }
  if (corpus.empty()) corpus.push_back("");
  signal(SIGALRM, on_alarm);
  LLVMFuzzerInitialize(&argc, &argv);
  auto start = std::chrono::steady_clock::now();
  for (const auto& in : corpus) run(in, timeout);
  std::mt19937_64 rng(seed);
  uint64_t runs = corpus.size();
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < total) {
    std::string in = mutate(corpus[size_t(rng() % corpus.size())], corpus, rng);
    run(in, timeout);
    ++runs;
  }
  std::cout << "server_fuzz_replay: " << runs << " inputs, no fault\n";
  return 0;
}
