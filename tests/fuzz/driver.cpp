// Runs a fuzz target without libFuzzer: every file named, then a fixed number
// of mutations of each drawn from a fixed seed, so that a run is the same
// every time. An input that takes longer than the alarm ends the run (a hang
// is a fault as a crash is); the input at fault is written to
// fuzz-fault-input in the working folder. Usage: driver [-mutations N] [-seconds N] file...
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

unsigned g_seconds_per_input = 10;
const char* g_current = "";
const std::string* g_input = nullptr;

// Called from a signal handler or the sanitizers' death callback: only
// async-signal-safe calls.
void SaveInput() {
  if (!g_input) return;
  int fd = open("fuzz-fault-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  (void)!write(fd, g_input->data(), g_input->size());
  close(fd);
}

// A trap or abort of the target: keep its input, then end as it would have.
void OnFault(int sig) {
  SaveInput();
  signal(sig, SIG_DFL);
  raise(sig);
}

void OnAlarm(int) {
  SaveInput();
  static const char msg[] = "fuzz driver: input took too long (a hang): ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, g_current, std::strlen(g_current));
  (void)!write(2, "\n", 1);
  _exit(3);
}

struct Rng {
  uint64_t s;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t Below(size_t n) { return n ? size_t(Next() % n) : 0; }
};

// The values and words that reach the branches of these parsers.
const char* const kTokens[] = {"Z", "z", "1", "-", ".", "e", "9e9", "nan", "inf", "<g>", "</g>", "M", "L", "C", "Q",
                               "<Include source='a.xml'/>", "PK\x05\x06", "PK\x01\x02", "PK\x03\x04", "\xFF\xFF\xFF\xFF"};

void Mutate(std::string& s, Rng& rng) {
  int n = 1 + int(rng.Below(4));
  for (int i = 0; i < n; ++i) {
    size_t at = rng.Below(s.size() + 1);
    switch (rng.Below(6)) {
      case 0:
        if (!s.empty()) s[rng.Below(s.size())] ^= char(1 << rng.Below(8));
        break;
      case 1:
        if (!s.empty()) s[rng.Below(s.size())] = "\x00\xFF\x7F\x80"[rng.Below(4)];
        break;
      case 2:
        s.insert(at, kTokens[rng.Below(sizeof kTokens / sizeof *kTokens)]);
        break;
      case 3:
        s.resize(rng.Below(s.size() + 1));
        break;
      case 4:
        if (at + 4 <= s.size()) {
          static const uint32_t kWords[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x04000000u, 22, 46};
          uint32_t w = kWords[rng.Below(6)];
          std::memcpy(&s[at], &w, 4);
        }
        break;
      default:
        if (!s.empty()) {
          size_t from = rng.Below(s.size()), len = rng.Below(s.size() - from + 1);
          s.insert(at, s.substr(from, len));
        }
    }
  }
}

void RunOne(const std::string& data) {
  g_input = &data;
  alarm(g_seconds_per_input);
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGALRM, OnAlarm);
  for (int sig : {SIGILL, SIGABRT, SIGSEGV, SIGFPE, SIGBUS}) signal(sig, OnFault);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SaveInput);
  long mutations = 0;
  int runs = 0;
  Rng rng{0x9E3779B97F4A7C15ull};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-mutations") == 0 && i + 1 < argc) {
      mutations = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    if (std::strcmp(argv[i], "-seconds") == 0 && i + 1 < argc) {
      g_seconds_per_input = unsigned(std::strtoul(argv[++i], nullptr, 10));
      continue;
    }
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "fuzz driver: cannot read %s\n", argv[i]);
      return 2;
    }
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    g_current = argv[i];
    RunOne(data);
    ++runs;
    for (long m = 0; m < mutations; ++m) {
      std::string mutated = data;
      Mutate(mutated, rng);
      RunOne(mutated);
      ++runs;
    }
  }
  std::printf("fuzz driver: %d inputs, no fault\n", runs);
  return 0;
}
