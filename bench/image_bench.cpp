// The image loader against images that declare huge sizes: each case runs in a
// process of its own, and its wall time per load and its peak resident memory
// (beyond the process's own before the loads) are printed.
//
//   image_bench [--repeat N]
//
// Cases: the 58-byte BMP of 16384 × 32767, a PNG and a JPEG declaring
// 23000 × 23000 and 30000 × 30000 (refused from their headers), and a BMP at the
// pixel cap (4096 × 4096, decoded; its 64 MiB of pixels are the decoder's
// buffer, kept and not copied).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui/image_loader.hpp"

using namespace installer::gui;

namespace {

void le(std::vector<std::uint8_t>& out, std::uint32_t n, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}
void be(std::vector<std::uint8_t>& out, std::uint32_t n, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height) {
  std::vector<std::uint8_t> b = {'B', 'M'};
  le(b, 58, 4);
  le(b, 0, 4);
  le(b, 54, 4);
  le(b, 40, 4);
  le(b, static_cast<std::uint32_t>(width), 4);
  le(b, static_cast<std::uint32_t>(height), 4);
  le(b, 1, 2);
  le(b, 24, 2);
  for (int i = 0; i < 6; ++i) le(b, 0, 4);
  b.insert(b.end(), 4, 0);
  return b;
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  be(png, static_cast<std::uint32_t>(data.size()), 4);
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  be(png, 0, 4);  // the decoder does not check the CRC
}

std::vector<std::uint8_t> png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  be(header, width, 4);
  be(header, height, 4);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  chunk(out, "IHDR", header);
  chunk(out, "IDAT", {0x78, 0x01, 0x00});
  chunk(out, "IEND", {});
  return out;
}

std::vector<std::uint8_t> jpeg(std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xC0};
  be(out, 11, 2);
  out.push_back(8);
  be(out, height, 2);
  be(out, width, 2);
  out.insert(out.end(), {1, 1, 0x11, 0, 0xFF, 0xD9});
  return out;
}

class Bytes final : public BytesLoader {
 public:
  explicit Bytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  installer::Expected<BytesPoll, LoadError> load(std::string_view) override {
    return BytesPoll{BytesReady{bytes_, std::nullopt}};
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// In a child: `repeat` loads (each after forgetting the last), then one line
// on the pipe: the median microseconds of a load, the peak growth in KiB and
// the outcome.
void measure(const char* name, const std::vector<std::uint8_t>& bytes, int repeat) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    Toolkit toolkit;
    toolkit.add_bytes_loader(std::make_shared<Bytes>(bytes));
    ImageCrateLoader loader;
    const long before = peak_kib();
    std::vector<double> times;
    std::string outcome;
    for (int i = 0; i < repeat; ++i) {
      loader.forget_all();
      const auto start = std::chrono::steady_clock::now();
      auto result = loader.load(toolkit, name, {});
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      if (result) {
        const auto& image = std::get<ImageReady>(*result).image;
        outcome = "decoded " + std::to_string(image->width) + " x " + std::to_string(image->height);
      } else if (const auto* failed = std::get_if<LoadFailed>(&result.error())) {
        outcome = failed->text;
      } else {
        outcome = "not supported";
      }
    }
    std::sort(times.begin(), times.end());
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%-10s %12.1f %10ld   %s\n", name, times[times.size() / 2],
                                peak_kib() - before, outcome.c_str());
    if (n > 0) {
      [[maybe_unused]] const ssize_t written = write(pipe_fds[1], line, static_cast<std::size_t>(n));
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 20;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  std::printf("%-10s %12s %10s   %s\n", "case", "median us", "peak KiB", "outcome");
  measure("bomb.bmp", bmp(16384, 32767), repeat);
  measure("bomb.png", png(23000, 23000), repeat);
  measure("bomb.jpg", jpeg(30000, 30000), repeat);
  measure("cap.bmp", bmp(4096, 4096), repeat);
  return 0;
}
