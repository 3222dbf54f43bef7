/*
 * Tests the logging layer: the text and JSON line formats, the queued writer that drops lines
 * rather than block its caller, the guard that stops output, and how the log file is picked and
 * opened. events_of runs logging code under a LogCapture and pins each event's time, so formatter
 * output can be compared with fixed golden strings. The writer tests use an output whose write can
 * be held shut through a shared mutex and condition variable, so a test can keep the writer's
 * thread stuck on one line while it fills the queue. The file tests plant files, links, devices,
 * pipes, sockets and folders at the log path and check what set_up_logging leaves standing.
 */
#include "logging.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "defaults.hpp"
#include "support/bounded_wait.hpp"
#include "support/files.hpp"
#include "support/fresh_machine.hpp"
#include "support/machine_root.hpp"

namespace installer {
namespace {

using testing::wait_until;

// 2026-03-05T14:07:09.042117Z
std::chrono::system_clock::time_point fixed_time() {
  using namespace std::chrono;
  // Whole days since the epoch plus a time of day; the sub-second part is what checks the
  // six-digit fraction in the JSON timestamp.
  return sys_days{year{2026} / 3 / 5} + hours{14} + minutes{7} + seconds{9} +
         microseconds{42117};
}

// The events of a block of logging code, at a fixed time.
template <class F>
std::vector<LogEvent> events_of(F code) {
  // The capture exists before the block runs, so every event it logs is collected, and the events
  // are copied out while the capture is still alive.
  LogCapture capture;
  code();
  auto events = capture.events();
  // Real times differ from run to run; overwriting them makes the timestamp part of each JSON
  // golden line constant.
  for (auto& e : events) e.time = fixed_time();
  return events;
}

// Covers every level, one span, a target other than the span's and two nested spans with fields;
// the text line never shows the target, while the JSON line always does.
TEST(LogFormatTest, GoldenLines) {
  const auto events = events_of([] {
    LOG_TRACE("installer", "t");
    LOG_DEBUG("installer", "d");
    LOG_INFO("installer", "Finished");
    LOG_WARN("installer", "w");
    LOG_ERROR("installer", "e");
    {
      LogSpan run("run");
      LOG_INFO("installer::install", "Starting installation");
      LOG_WARN("installer::payload", "other module");
    }
    {
      // In text, fields print as {id=7 mode=a b}, values unquoted even when they hold a space, and
      // spans are joined with ':' from the outermost in.
      LogSpan outer("outer", {{"id", "7"}, {"mode", "a b"}});
      LogSpan run("run");
      LOG_ERROR("installer::install", "nested");
    }
  });
  // Eight events: five bare levels, two inside the single run span and one inside the nested pair.
  ASSERT_EQ(events.size(), 8u);
  // Levels are right-aligned to five characters, so INFO and WARN get a leading space.
  const std::vector<std::string> text = {
      "TRACE t\n",
      "DEBUG d\n",
      " INFO Finished\n",
      " WARN w\n",
      "ERROR e\n",
      " INFO run: Starting installation\n",
      " WARN run: other module\n",
      "ERROR outer{id=7 mode=a b}:run: nested\n",
  };
  // Every JSON line starts with the same timestamp because events_of pinned it.
  const std::string ts = R"({"timestamp":"2026-03-05T14:07:09.042117Z",)";
  // "span" holds only the innermost span, while "spans" lists all of them from the outermost;
  // within the outer span object, id and mode come before name.
  const std::vector<std::string> json = {
      ts + R"("level":"TRACE","fields":{"message":"t"},"target":"installer"})" + "\n",
      ts + R"("level":"DEBUG","fields":{"message":"d"},"target":"installer"})" + "\n",
      ts + R"("level":"INFO","fields":{"message":"Finished"},"target":"installer"})" + "\n",
      ts + R"("level":"WARN","fields":{"message":"w"},"target":"installer"})" + "\n",
      ts + R"("level":"ERROR","fields":{"message":"e"},"target":"installer"})" + "\n",
      ts + R"("level":"INFO","fields":{"message":"Starting installation"},)" +
          R"("target":"installer::install","span":{"name":"run"},"spans":[{"name":"run"}]})" +
          "\n",
      ts + R"("level":"WARN","fields":{"message":"other module"},)" +
          R"("target":"installer::payload","span":{"name":"run"},"spans":[{"name":"run"}]})" +
          "\n",
      ts + R"("level":"ERROR","fields":{"message":"nested"},"target":"installer::install",)" +
          R"("span":{"name":"run"},)" +
          R"("spans":[{"id":"7","mode":"a b","name":"outer"},{"name":"run"}]})" + "\n",
  };
  // Both formatters are checked on the same event, so one list of events fixes both outputs.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(format_text_line(events[i]), text[i]);
    EXPECT_EQ(format_json_line(events[i]), json[i]);
  }
}

// Midnight still prints six zero digits, and 999,999,999 nanoseconds print as .999999: the
// fraction is cut to microseconds, not rounded, which would carry into the next second.
TEST(LogFormatTest, TimestampsArePaddedToMicroseconds) {
  using namespace std::chrono;
  EXPECT_EQ(json_timestamp(sys_days{year{2027} / 1 / 2}), "2027-01-02T00:00:00.000000Z");
  EXPECT_EQ(json_timestamp(sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} +
                           seconds{59} + nanoseconds{999'999'999}),
            "2026-12-31T23:59:59.999999Z");
}

// The text line keeps the message byte for byte, control characters included, while the JSON line
// must escape it so the record stays on one line.
TEST(LogFormatTest, JsonEscapesOnOneLineAndTextStaysRaw) {
  LogEvent event;
  event.level = LogLevel::Info;
  event.target = "installer";
  event.time = fixed_time();
  // Quote, backslash, CR, LF, tab, two control bytes, DEL, one byte that is not valid UTF-8, and a
  // valid two-byte UTF-8 sequence.
  event.message = std::string("q\"b\\c\rd\ne\tf\x01g\x1fh\x7f\xff") + "\xC3\xA4";
  EXPECT_EQ(format_text_line(event), " INFO " + event.message + "\n");
  const std::string json = format_json_line(event);
  EXPECT_NE(json.find(R"("message":"q\"b\\c\rd\ne\tf\u0001g\u001fh)"
                      "\x7f\xEF\xBF\xBD\xC3\xA4\"}"),
            std::string::npos)
      << json;
  // The only newline is the last byte, so an LF inside the message cannot split the record.
  EXPECT_EQ(json.find('\n'), json.size() - 1);
}

// ---------------------------------------------------------------------------
// Writers

// An output that keeps what it gets and can be held shut.
class HeldOutput final : public LineOutput {
 public:
  // State shared by the test and the writer's thread; both hold it through the shared_ptr, so it
  // lives as long as either needs it.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    // While true, write blocks before it stores its line.
    bool held = false;
    // Set on the first call to write, so the test can tell the writer's thread is inside write.
    bool entered = false;
    std::vector<std::string> lines;
  };
  explicit HeldOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Records entry and wakes any waiter, then waits under the mutex until held is false; the wait
  // gives up the mutex, so set_held can get in to open it.
  void write(std::string_view bytes) override {
    std::unique_lock lock(shared_->mutex);
    shared_->entered = true;
    shared_->cv.notify_all();
    shared_->cv.wait(lock, [&] { return !shared_->held; });
    shared_->lines.emplace_back(bytes);
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Changing held and notifying under the lock wakes any write waiting on it.
void set_held(HeldOutput::Shared& shared, bool held) {
  std::lock_guard lock(shared.mutex);
  shared.held = held;
  shared.cv.notify_all();
}

// With the output held, the writer's thread takes the first line and blocks, so every later push
// stays in the queue.
TEST(NonBlockingWriterTest, AFullQueueDropsNewLinesWithoutWaiting) {
  auto shared = std::make_shared<HeldOutput::Shared>();
  shared->held = true;
  NonBlockingWriter writer(std::make_unique<HeldOutput>(shared));
  ASSERT_TRUE(writer.push("first\n"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(shared->mutex);
    return shared->entered;
  }));
  // The writer is stuck on the first line: 128,000 more fit, one does not.
  std::size_t refused = 0;
  // 128,001 pushes: the first 128,000 fill the queue, and the last one is refused.
  for (int i = 0; i < 128'001; ++i) {
    if (!writer.push("line " + std::to_string(i) + "\n")) ++refused;
  }
  // push reports the refusal itself and dropped() counts it, without the caller having to wait.
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(writer.dropped(), 1u);
  // The output is opened before release, so the thread is not stuck when release asks it to stop.
  set_held(*shared, false);
  writer.release();
  // Release waits a bounded time; a slow machine may still be writing.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(shared->mutex);
    return shared->lines.size() == 128'001u;
  }, std::chrono::seconds(20)));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->lines.front(), "first\n");
  EXPECT_EQ(shared->lines[1], "line 0\n");
  EXPECT_EQ(shared->lines.back(), "line 127999\n");
}

// A queue of two with a notice callback: one line held inside write plus two queued fill it, so
// release cannot hand over its stop and gives up after its timeout.
TEST(NonBlockingWriterTest, AWriterThatCannotTakeTheStopIsLeftRunning) {
  auto shared = std::make_shared<HeldOutput::Shared>();
  shared->held = true;
  std::vector<std::string> notices;
  auto writer = std::make_unique<NonBlockingWriter>(
      std::make_unique<HeldOutput>(shared), 2,
      [&](std::string_view line) { notices.emplace_back(line); });
  ASSERT_TRUE(writer->push("a\n"));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(shared->mutex);
    return shared->entered;
  }));
  ASSERT_TRUE(writer->push("b\n"));
  ASSERT_TRUE(writer->push("c\n"));
  // The queue is full and the output is held: release returns while the
  // thread is still stuck, after printing the notice.
  writer->release();
  // The timeout is reported once through the callback instead of release waiting for ever.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Failed to send shutdown signal to logging worker. Error: Timeout(..)");
  // Once released, the writer refuses new lines.
  EXPECT_FALSE(writer->push("d\n"));
  writer.reset();  // the thread keeps what it uses
  // The thread left running after the writer object is destroyed still writes a, b and c once the
  // output opens.
  set_held(*shared, false);
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(shared->mutex);
    return shared->lines.size() == 3;
  }));
}

// An output that keeps lines in memory.
class MemoryOutput final : public LineOutput {
 public:
  // The test reads the vector only after the writer has been released and dropped.
  explicit MemoryOutput(std::shared_ptr<std::vector<std::string>> lines)
      : lines_(std::move(lines)) {}
  void write(std::string_view bytes) override { lines_->emplace_back(bytes); }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
};

// Four threads log 2000 lines each while the guard is released mid-way; each thread's written
// lines must form a gapless run from 0, so once a line is left out, none of its later lines
// appears.
TEST(LogOutputGuardTest, ThreadsLoggingWhileTheGuardIsReleasedKeepTheirOrder) {
  auto lines = std::make_shared<std::vector<std::string>>();
  auto writer = std::make_shared<NonBlockingWriter>(std::make_unique<MemoryOutput>(lines));
  // The level is shared by all tests, so the previous one is restored at the end.
  const LogLevel previous = log_level();
  set_log_level(LogLevel::Info);
  auto guard = std::make_unique<LogOutputGuard>(
      writer, make_formatting_sink(&format_text_line, LogLevel::Info, writer));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) LOG_INFO("installer", "{} {}", t, i);
    });
  }
  go = true;
  // The short sleep lets some lines through before the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  guard->release();
  // Joining first means all logging has ended before the guard and the level are reset.
  for (auto& thread : threads) thread.join();
  guard.reset();
  set_log_level(previous);

  std::map<int, int> next;
  for (const auto& line : *lines) {
    int t = 0;
    int i = 0;
    // Each written line must parse as the text format with a thread number and a counter.
    ASSERT_EQ(std::sscanf(line.c_str(), " INFO %d %d", &t, &i), 2) << line;
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

// The sink's own Warn level decides what is written, so the Info event is dropped even though it
// reaches the sink.
TEST(LogOutputGuardTest, EventsBelowTheLevelAreNotWritten) {
  auto lines = std::make_shared<std::vector<std::string>>();
  auto writer = std::make_shared<NonBlockingWriter>(std::make_unique<MemoryOutput>(lines));
  {
    LogCapture capture;  // lets every level through to the sinks
    LogOutputGuard guard(writer, make_formatting_sink(&format_text_line, LogLevel::Warn, writer));
    LOG_INFO("installer", "info");
    LOG_WARN("installer", "warn");
    LOG_ERROR("installer", "error");
    // Released inside the scope, while the capture is still alive, before the lines are checked.
    guard.release();
  }
  EXPECT_EQ(*lines, (std::vector<std::string>{" WARN warn\n", "ERROR error\n"}));
}

// ---------------------------------------------------------------------------
// The default log file

class DefaultLogFileTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    // Pins the system time, so the name default_log_file builds is the same in every run.
    platform::set_system_overrides(platform::SystemOverrides{
        platform::SystemTime{2026, 3, 5, 14, 7, 9, 0, 4}, std::vector<std::string>{}});
    // Restored in TearDown because each run below passes its own level to set_up_logging.
    previous_level_ = log_level();
  }
  void TearDown() override {
    set_log_level(previous_level_);
    MachineRootTest::TearDown();
  }
  // Sets up logging for a run without --log-file; returns the file it made.
  Path set_up() {
    InstallerArgs args;
    args.log_level = LogLevel::Error;
    // The default name is computed first, as for a run without --log-file; set_up_logging writes
    // the name it actually used back into args, which is what gets returned.
    args.log_file = default_log_file();
    LogGuards guards = set_up_logging(args);
    EXPECT_TRUE(guards.file);
    // Closing the file here leaves its name taken for the next call.
    guards.release();
    return args.log_file;
  }
  LogLevel previous_level_ = LogLevel::Info;
};

// With the default name taken by a file and the -1 name by a link, the run must make a regular
// file at -2, never writing through the link or over the file.
TEST_F(DefaultLogFileTest, ATakenNameGetsAFreshOneAndWhatStoodThereIsLeftAlone) {
  const Path first = default_log_file();
  ASSERT_EQ(first.filename(), "Pellora20261-05032026140709.log");
  // A file, then a link to a victim, at the names the next runs would take.
  const Path victim = root() / "victim.txt";
  testing::write_file(victim, "precious");
  testing::write_file(first, "someone else's");
  std::filesystem::create_symlink(victim, first.parent_path() / "Pellora20261-05032026140709-1.log");

  const Path made = set_up();
  EXPECT_EQ(made.filename(), "Pellora20261-05032026140709-2.log");
  // symlink_status is used so a link at the new name would not pass as a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(made)));
  // A second run in the same second takes the next name.
  EXPECT_EQ(set_up().filename(), "Pellora20261-05032026140709-3.log");
  EXPECT_EQ(testing::read_all(victim), "precious");
  EXPECT_EQ(testing::read_all(first), "someone else's");
  EXPECT_TRUE(std::filesystem::is_symlink(first.parent_path() / "Pellora20261-05032026140709-1.log"));
}

TEST_F(DefaultLogFileTest, AFreeNameIsUsedAsItIs) {
  const Path expected = default_log_file();
  EXPECT_EQ(set_up(), expected);
  EXPECT_TRUE(std::filesystem::is_regular_file(expected));
}


// ---------------------------------------------------------------------------
// --log-file at a name that holds something else than a regular file

namespace fs = std::filesystem;

// Each kind of thing that can be planted at the log path before a run.
enum class Standing { Nothing, File, LinkToAVictim, CharacterDevice, Pipe, PipeWithAReader, Socket, Folder };

struct GivenCase {
  const char* name;
  Standing standing;
  bool opened;               // the run logs into the file
  fs::file_type after;       // what stands at the name afterwards
};

class GivenLogFileTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    previous_level_ = log_level();
  }
  void TearDown() override {
    // Descriptors from plant stay open for the whole test, so pipes keep their reader and sockets
    // keep listening until here.
    for (int fd : fds_) ::close(fd);
    set_log_level(previous_level_);
    MachineRootTest::TearDown();
  }

  Path victim() const { return root() / "victim.txt"; }

  // Puts `standing` at `path`.
  void plant(Standing standing, const Path& path) {
    switch (standing) {
      case Standing::Nothing: break;
      // This text must be gone afterwards, so a given log file is truncated, not appended to.
      case Standing::File: testing::write_file(path, "an earlier run's log\n"); break;
      case Standing::LinkToAVictim:
        testing::write_file(victim(), "precious");
        fs::create_symlink(victim(), path);
        break;
      case Standing::CharacterDevice:
        // The null device's numbers, under a name of the test's own.
        ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << "mknod needs root";
        break;
      case Standing::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
      case Standing::PipeWithAReader: {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // O_NONBLOCK lets the read end of a FIFO open without waiting for a writer; this end is
        // read later to prove nothing was written.
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0);
        fds_.push_back(reader_);
        break;
      }
      case Standing::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        fds_.push_back(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path must also hold the terminator, which the zero-initialised address supplies, so
        // the path must be shorter than the array.
        ASSERT_LT(path.native().size(), sizeof(address.sun_path));
        std::copy(path.native().begin(), path.native().end(), address.sun_path);
        // bind creates the socket file at the path, so a socket stands there for the run to find.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        break;
      }
      case Standing::Folder: fs::create_directory(path); break;
    }
  }

  // Read end of the last planted pipe with a reader; -1 when there is none.
  int reader_ = -1;
  std::vector<int> fds_;
  LogLevel previous_level_ = LogLevel::Info;
};

// A missing name, a regular file or a link ends as a fresh regular log; a character device is
// written as it is; pipes, sockets and folders are left as they were and the run logs without a
// file.
TEST_F(GivenLogFileTest, WhatIsNotARegularFileIsNeverReplaced) {
  const GivenCase cases[] = {
      {"nothing", Standing::Nothing, true, fs::file_type::regular},
      {"an earlier log", Standing::File, true, fs::file_type::regular},
      {"a link, replaced and never followed", Standing::LinkToAVictim, true, fs::file_type::regular},
      {"a character device, written as it is", Standing::CharacterDevice, true, fs::file_type::character},
      {"a pipe without a reader", Standing::Pipe, false, fs::file_type::fifo},
      {"a pipe with a reader", Standing::PipeWithAReader, false, fs::file_type::fifo},
      {"a socket", Standing::Socket, false, fs::file_type::socket},
      {"a folder", Standing::Folder, false, fs::file_type::directory},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own path, so things planted by earlier cases do not interfere.
    const Path path = root() / ("log-" + std::to_string(++index));
    ASSERT_NO_FATAL_FAILURE(plant(c.standing, path));
    // lstat describes a link itself rather than its target; this is compared with after for the
    // kinds that must remain.
    struct stat before {};
    (void)::lstat(path.c_str(), &before);

    bool opened = false;
    ASSERT_TRUE(testing::returns_without_waiting_on({path}, [&] {
      InstallerArgs args;
      args.log_level = LogLevel::Error;
      args.log_file = path;
      // Unlike the default-file runs, a given path is used at that very name, with no fresh name
      // picked.
      args.log_file_given = true;
      LogGuards guards = set_up_logging(args);
      opened = guards.file != nullptr;
      LOG_ERROR("installer", "a line of the run");
      guards.release();
    }));
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(fs::symlink_status(path).type(), c.after);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // An equal inode and device number show the planted thing was neither removed nor recreated.
    if (c.standing != Standing::Nothing && c.standing != Standing::File && c.standing != Standing::LinkToAVictim) {
      // The very same thing stands there.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    if (c.after == fs::file_type::regular) {
      const std::string text = testing::read_all(path);
      EXPECT_NE(text.find("a line of the run"), std::string::npos) << text;
      // The earlier run's text is gone, so the old log was truncated.
      EXPECT_EQ(text.find("an earlier run's log"), std::string::npos) << text;
    }
    if (c.standing == Standing::LinkToAVictim) {
      EXPECT_EQ(testing::read_all(victim()), "precious");
    }
    if (c.standing == Standing::PipeWithAReader) {
      char byte = 0;
      // On the non-blocking reader, read returns 0 or -1 when nothing was written; a positive
      // count means a line reached the pipe.
      EXPECT_LE(::read(reader_, &byte, 1), 0) << "a line went into the pipe";
    }
  }
}

}  // namespace
}  // namespace installer
