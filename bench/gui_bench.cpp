// The interface's frame cost and font atlases, in the native window.
//
// Runs under an X server with OpenGL 3.3 (Xvfb and Mesa's software renderer:
// `xvfb-run -s "-screen 0 1280x1024x24" build/bench/gui_bench`). Reports
//  - the first frame of each highlight slide: the time the slideshow takes in
//    it (wall clock and GUI thread CPU), which on a slide with a picture is the
//    picture's decoding and its upload as a texture;
//  - the CPU time of one frame (median and maximum; the whole process and the
//    GUI thread) while the slideshow and the busy bar draw, over --frames
//    frames (the slide changes every 20 frames, every picture decoded before);
//  - per language, the atlas's build and upload times, its size and glyph
//    count (the atlas holds the language's catalogue and slide texts).
//  - the first frame of the install page (language step in EN and JA, and the
//    progress step with its run pending): from the window's drawing context to
//    the end of the first frame, fonts built and uploaded included.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/app.hpp"
#include "gui/install.hpp"
#include "gui/progress_widget.hpp"
#include "gui/slideshow.hpp"
#include "messages.hpp"
#include "runtime.hpp"

using namespace installer;
using namespace installer::gui;

namespace {

double cpu_ms(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Sample {
  double process = 0;
  double thread = 0;
};

struct AtlasRow {
  Language language;
  double build_ms = 0;
  double upload_ms = 0;
  int width = 0;
  int height = 0;
  std::size_t glyphs = 0;
};

struct SlideRow {
  std::uint64_t slide = 0;
  bool picture = false;
  double wall_ms = 0;
  double thread_ms = 0;
};

struct BenchBody {
  SlideshowState slideshow{1, 0, false};
  std::uint64_t next_slide = 1;  // phase 0: the slide whose first frame comes next
  std::vector<SlideRow> slides;
  int frames = 0;
  int target = 0;
  std::vector<Sample> samples;
  Sample last;
  std::size_t next_language = 0;
  int settle = 0;
  std::vector<AtlasRow> atlases;
};

constexpr Language kLanguages[] = {Language::DE, Language::EN, Language::ES, Language::FR, Language::IT,
                                   Language::JA, Language::KO, Language::RU, Language::ZH, Language::ZHT};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void report(const BenchBody& b) {
  std::vector<double> process;
  std::vector<double> thread;
  for (const Sample& s : b.samples) {
    process.push_back(s.process);
    thread.push_back(s.thread);
  }
  std::printf("first frame of each slide, the slideshow's part (ms):\n  slide  picture  wall     thread\n");
  for (const SlideRow& r : b.slides) {
    std::printf("  %5llu  %-7s  %7.2f  %7.2f\n", static_cast<unsigned long long>(r.slide), r.picture ? "yes" : "no",
                r.wall_ms, r.thread_ms);
  }
  std::printf("frame CPU time with the slideshow and the busy bar, %zu frames (ms):\n", b.samples.size());
  std::printf("  process  median %.3f  max %.3f\n", median(process),
              process.empty() ? 0 : *std::max_element(process.begin(), process.end()));
  std::printf("  thread   median %.3f  max %.3f\n", median(thread),
              thread.empty() ? 0 : *std::max_element(thread.begin(), thread.end()));
  std::printf("font atlas per language:\n  lang  build ms  upload ms  size       glyphs  MiB\n");
  for (const AtlasRow& r : b.atlases) {
    std::printf("  %-4s  %8.1f  %9.1f  %4dx%-5d  %6zu  %.1f\n", std::string(language_code(r.language)).c_str(),
                r.build_ms, r.upload_ms, r.width, r.height, r.glyphs,
                double(r.width) * r.height * 4 / (1024.0 * 1024.0));
  }
}

// Times the first frame of a page app and closes its window after a few frames.
class FirstFrameApp final : public ToolkitApp {
 public:
  FirstFrameApp(std::unique_ptr<ToolkitApp> inner, Sample start, double wall_start, Sample* first, double* wall)
      : inner_(std::move(inner)), start_(start), wall_start_(wall_start), first_(first), wall_(wall) {}
  void update(Toolkit& toolkit) override {
    inner_->update(toolkit);
    if (frames_++ == 0) {
      *first_ = {cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - start_.process, cpu_ms(CLOCK_THREAD_CPUTIME_ID) - start_.thread};
      *wall_ = cpu_ms(CLOCK_MONOTONIC) - wall_start_;
    }
    toolkit.host().request_repaint();
    if (frames_ == 3) toolkit.host().close();
  }

 private:
  std::unique_ptr<ToolkitApp> inner_;
  Sample start_;
  double wall_start_;
  Sample* first_;
  double* wall_;
  int frames_ = 0;
};

// The install page's first frame: its language step in `language`, or its
// progress step with a run that waits until the window has closed.
bool install_first_frame(const char* name, Language language, bool progress) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  InstallPage record;
  record.language = language;
  record.install_dir = "/nonexistent/Pellora 2026.1";
  record.install_redistributable = true;
  InstallServices services;
  services.install_with_rollback = [released](InstallConfig) -> Result<InstallerWarnings> {
    while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return InstallerWarnings{};
  };
  auto page = std::make_shared<InstallWindowPage>(install_page(record, Path(), std::move(services)));
  if (progress) {
    page->body.products = {Product::Pellora};
    page->current_view = install_progress_view();
  }
  Sample first;
  double wall = 0;
  const auto result = platform::run_native_window(
      kApplicationName, viewport_options(800, 510), toolkit_window_app([&](Toolkit& toolkit) {
        const Sample start{cpu_ms(CLOCK_PROCESS_CPUTIME_ID), cpu_ms(CLOCK_THREAD_CPUTIME_ID)};
        const double wall_start = cpu_ms(CLOCK_MONOTONIC);
        return std::make_unique<FirstFrameApp>(create_page_app(std::move(*page), page_visuals(), toolkit), start,
                                               wall_start, &first, &wall);
      }));
  released->store(true);
  if (!result) {
    std::fprintf(stderr, "gui_bench: %s\n", result.error().text.c_str());
    return false;
  }
  std::printf("  %-22s  process %7.1f  thread %7.1f  wall %7.1f\n", name, first.process, first.thread, wall);
  return true;
}

bool install_first_frames() {
  RuntimeConfig config;
  config.worker_threads = 1;
  auto runtime = Runtime::build(config);
  if (!runtime) {
    std::fprintf(stderr, "gui_bench: %s\n", runtime.error().c_str());
    return false;
  }
  bool ok = true;
  {
    Runtime::EnterGuard enter(**runtime);
    std::printf("first frame of the install page (ms):\n");
    ok = install_first_frame("language step, EN", Language::EN, false) &&
         install_first_frame("language step, JA", Language::JA, false) &&
         install_first_frame("progress step, EN", Language::EN, true);
  }
  (*runtime)->shutdown();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 600;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(10, std::atoi(argv[i + 1]));
  }
  gui::Page<BenchBody> page;
  page.head.language = Language::EN;
  page.body.target = frames;
  page.current_view = make_view<BenchBody>([](BenchBody& b, PageHead& head, Region& region) {
    Sample now{cpu_ms(CLOCK_PROCESS_CPUTIME_ID), cpu_ms(CLOCK_THREAD_CPUTIME_ID)};
    ViewSlot<BenchBody> slot;
    Toolkit& toolkit = region.toolkit();
    if (b.next_slide <= kSlideCount) {
      // Phase 0: each slide's first frame, timed around the slideshow alone.
      b.slideshow = {b.next_slide, 0, false};
      auto wall = std::chrono::steady_clock::now();
      double thread = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
      show_highlight_slideshow(b.slideshow, region, head.language);
      b.slides.push_back(
          {b.next_slide, highlight_picture(b.next_slide).has_value(),
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(),
           cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread});
      ++b.next_slide;
      b.last = now;
      busy_progress_bar(region);
      return slot;
    }
    if (b.frames < b.target) {
      // Phase 1: frames with the slideshow and the busy bar; the time between
      // two updates is one whole frame.
      if (b.frames > 10) b.samples.push_back({now.process - b.last.process, now.thread - b.last.thread});
      ++b.frames;
      if (b.frames % 20 == 0) b.slideshow.slide = b.slideshow.slide % kSlideCount + 1;
      show_highlight_slideshow(b.slideshow, region, head.language);
    } else if (b.next_language <= std::size(kLanguages)) {
      // Phase 2: one font set per language; measured on the frame after it was applied.
      if (b.next_language > 0 && b.settle == 0) {
        const FontAtlas::BuildStats& st = toolkit.fonts().stats();
        b.atlases.push_back({kLanguages[b.next_language - 1], st.build_ms, toolkit.host().last_font_upload_ms(),
                             st.width, st.height, st.glyphs});
      }
      if (b.next_language < std::size(kLanguages)) {
        Language l = kLanguages[b.next_language];
        head.language = l;
        toolkit.fonts().set_fonts(font_definitions_for_language(l), l);
      }
      ++b.next_language;
    } else {
      report(b);
      slot = Exit{};
    }
    b.last = now;
    if (b.frames >= b.target) {
      region.label(RichText(std::string(message_text(7, head.language))).as_heading());
      region.wrapping_label(std::string(message_text(56, head.language)));
    }
    busy_progress_bar(region);
    return slot;
  });

  auto holder = std::make_shared<gui::Page<BenchBody>>(std::move(page));
  auto result = platform::run_native_window(
      kApplicationName, viewport_options(800, 510), toolkit_window_app([holder](Toolkit& toolkit) {
        return create_page_app(std::move(*holder), page_visuals(), toolkit);
      }));
  if (!result) {
    std::fprintf(stderr, "gui_bench: %s\n", result.error().text.c_str());
    return 1;
  }
  return install_first_frames() ? 0 : 1;
}
