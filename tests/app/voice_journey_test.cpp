// The real program on an X display with a private sound server whose
// microphone hears what is played to its speakers: the microphone shortcut
// turns listening on, a recorded speech is played, the voice detection cuts
// it into utterances, each is transcribed by the real engine on the shared
// test model, and the bar shows what was heard. The page's and the native
// log give the time from an utterance to its text on screen, and /proc the
// web process's CPU while it listens. With the audio shortcut the fake
// agent's answer to a question typed in the island is spoken, and the
// speakers play it. Skips without a display, a private sound server
// (scripts/pulse-test.sh) or the shared test files.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "speech/whisper_files.h"
#include "support/env_path.h"

// Last: Xlib's macros would rename names above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/journey.h"
#include "support/x11_input.h"
#include "support/x11_windows.h"

namespace talvex::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 90s;
// The test model decodes to its token limit: 15 s an utterance on a quiet
// machine, over a minute on a loaded one.
constexpr auto kEngineLimit = 240s;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
  return talvex::testing::eventually(done, limit);
}

// CPU time (user + system) of a process in clock ticks, or -1.
long long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      return utime + stime;
    }
  }
  return -1;
}

pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The web process that runs the program's pages (the one using most CPU
// when there are several: the bar's).
std::vector<pid_t> web_processes(pid_t program) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::ifstream comm(entry.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t at = pid; at > 1; at = parent_of(at)) {
      if (at == program) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

class VoiceJourney : public talvex::testing::JourneyTest {
 protected:
  VoiceJourney() : JourneyTest("talvex", kLimit) {}

  void SetUp() override {
    if (auto unmet = speech::test::spoken_journey_unmet(speech_)) GTEST_SKIP() << *unmet;
    JourneyTest::SetUp();
    if (IsSkipped()) return;
    // The fake agent tool, answering every question with two sentences.
    const auto bin = root_.path() / "data" / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(talvex::testing::env_path("TALVEX_FAKE_AGENT"), bin / "hexarn");
    std::ofstream(bin / ".hexarn_version") << "2.20.60";
    const nlohmann::json reply = nlohmann::json::array({
        {{"event", {{"type", "delta"}, {"data", {{"text", "You have two meetings today. "}}}}}},
        {{"event", {{"type", "delta"}, {"data", {{"text", "The report is due on Friday."}}}}}},
        {{"event", {{"type", "done"}, {"data", nlohmann::json::object()}}}},
    });
    std::ofstream(bin.string() + "/hexarn.scenario.json") << nlohmann::json{{"stdio", {{"reply", reply}}}}.dump();
    agent_record_ = bin / "hexarn.record";
    const auto models = root_.path() / "data" / "whisper-models";
    std::filesystem::create_directories(models);
    // The engine's test model in the place of the default one.
    std::filesystem::copy_file(speech_.parent_path() / "for-tests-ggml-tiny.en.bin", models / "ggml-base.en.bin");

    auto command = talvex::testing::program_command(root_.path());
    command.set_env("TALVEX_WEB_CONSOLE", "1");
    const auto failed = program_.start(std::move(command));
    ASSERT_FALSE(failed) << *failed;
  }

  // A bar shortcut, as a person presses it (Super+Shift and the key).
  void press_shortcut(KeySym key) {
    const KeyCode super = XKeysymToKeycode(x_, XK_Super_L), shift = XKeysymToKeycode(x_, XK_Shift_L);
    const KeyCode m = XKeysymToKeycode(x_, key);
    XTestFakeKeyEvent(x_, super, True, CurrentTime);
    XTestFakeKeyEvent(x_, shift, True, CurrentTime);
    XTestFakeKeyEvent(x_, m, True, CurrentTime);
    XTestFakeKeyEvent(x_, m, False, CurrentTime);
    XTestFakeKeyEvent(x_, shift, False, CurrentTime);
    XTestFakeKeyEvent(x_, super, False, CurrentTime);
    XFlush(x_);
  }

  // Plays the speech to the sound server's speakers, which the microphone hears.
  void play(const std::filesystem::path& file) {
    platform::Command play{"paplay"};
    play.args = {"--device=speakers", file.string()};
    play.stdin_mode = platform::Stdio::Null;
    play.stdout_mode = platform::Stdio::Null;
    play.stderr_mode = platform::Stdio::Null;
    auto child = platform::ChildProcess::spawn(play);
    ASSERT_TRUE(child.ok()) << child.error();
    auto status = (*child)->wait_for(60s);
    ASSERT_TRUE(status.ok() && status->has_value()) << "paplay did not end";
  }

  // The speech's first 3.3 seconds as a file of its own.
  std::filesystem::path short_speech() { return speech::test::first_seconds_of(speech_, 3.3, root_.path() / "short.wav"); }

  // The web processes' CPU use over `span`, in percent of one core.
  double web_cpu(std::chrono::milliseconds span) {
    const auto pids = web_processes(program_.pid());
    long long before = 0, after = 0;
    for (pid_t p : pids) before += std::max(0LL, cpu_ticks(p));
    std::this_thread::sleep_for(span);
    for (pid_t p : pids) after += std::max(0LL, cpu_ticks(p));
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
           (static_cast<double>(span.count()) / 1000.0);
  }

  // The same once the page stands still: looks of a second each until one
  // shows it under 5 % of one core (for at most 20 s: the figure is for the
  // notes, not a check), then the figure over `span`.
  double settled_web_cpu(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (web_cpu(1s) >= 5.0 && std::chrono::steady_clock::now() < deadline) {
    }
    return web_cpu(span);
  }

  XRectangle frame(Window w) { return talvex::testing::frame_on_screen(x_, w); }

  std::filesystem::path speech_;
  std::filesystem::path agent_record_;
};

TEST_F(VoiceJourney, SpeechIsCutTranscribedByTheEngineAndShown) {
  ASSERT_TRUE(wait_logged("voice: ready")) << log();
  // The page settles (first look at the needs, the first frames), then stands still.
  const double idle_cpu = settled_web_cpu(6s);

  press_shortcut(XK_m);
  ASSERT_TRUE(wait_logged("voice: listening")) << log();
  // The engine is loaded as listening starts.
  ASSERT_TRUE(wait_logged("[whisper] model loaded in")) << log();
  const double listening_cpu = settled_web_cpu(6s);

  // A short request first (the speech's first words), then the whole speech.
  play(short_speech());
  ASSERT_TRUE(eventually([&] { return count("voice: utterance shown") >= 1; }, kEngineLimit)) << log();
  play(speech_);
  // Cut into utterances by the voice detection, each transcribed on the
  // engine and its outcome shown by the page.
  ASSERT_TRUE(eventually([&] { return count("VAD finalized utterance") >= 2; })) << log();
  ASSERT_TRUE(eventually([&] { return count("voice: utterance shown") >= count("VAD finalized utterance"); }, kEngineLimit)) << log();
  EXPECT_TRUE(logged("[whisper] inference complete in")) << log();
  EXPECT_FALSE(logged("transcription failed")) << log();
  // What was heard is the person's turn: the agent is asked it (the test
  // model's words are not the speech's, but an utterance of some words
  // makes a turn; nothing else asks the agent here).
  if (std::regex_search(log(), std::regex(R"(voice: utterance shown [^\n]* samples, [1-9]\d* characters)"))) {
    EXPECT_TRUE(eventually([&] {
      std::ifstream in(agent_record_, std::ios::binary);
      const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return all.find(R"(\"type\":\"message\")") != std::string::npos;
    })) << "the heard words never reached the agent\n" << log();
  }

  // The figures, for the notes.
  const std::string all = log();
  const std::regex page(
      R"(voice: utterance shown (\d+) ms after it was taken \(transcription call (\d+) ms, poll gap (\d+) ms, poll answer (\d+) ms, (\d+) samples)");
  const std::regex engine(R"(\[whisper\] inference complete in ([0-9.]+)s for (\d+) samples)");
  std::vector<double> engine_ms;
  for (std::sregex_iterator it(all.begin(), all.end(), engine), end; it != end; ++it) engine_ms.push_back(std::stod((*it)[1]) * 1000);
  std::size_t i = 0;
  for (std::sregex_iterator it(all.begin(), all.end(), page), end; it != end; ++it, ++i) {
    const double shown = std::stod((*it)[1]), call = std::stod((*it)[2]), gap = std::stod((*it)[3]);
    const double answer = std::stod((*it)[4]);
    const double inference = i < engine_ms.size() ? engine_ms[i] : 0;
    std::printf("utterance %zu: %s samples, engine %.0f ms, transcription call %.0f ms, poll answer %.0f ms, shown %.0f ms "
                "after the poll answer came, poll gap %.0f ms: overhead beyond the engine %.0f ms (at most %.0f with the "
                "poll wait)\n",
                i + 1, (*it)[5].str().c_str(), inference, call, answer, shown, gap, shown + answer - inference,
                shown + answer - inference + gap);
  }
  std::printf("web process CPU: %.2f %% of one core before listening, %.2f %% while listening (no speech)\n", idle_cpu,
              listening_cpu);
  // The lines the figures come from.
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[whisper]") != std::string::npos || line.find("VAD finalized") != std::string::npos ||
        line.find("voice: ") != std::string::npos) {
      std::printf("  %s\n", line.c_str());
    }
  }

  press_shortcut(XK_m);
  EXPECT_TRUE(wait_logged("voice: listening ended")) << log();
  EXPECT_TRUE(wait_logged("Stopping native voice segment capture")) << log();
}

// The RMS of a 16-bit mono WAV file's samples, 0 when it holds none.
double wav_rms(const std::filesystem::path& path) {
  const auto samples = speech::test::read_wav_mono16(path);
  if (samples.empty()) return 0;
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST_F(VoiceJourney, ASpokenReplyReachesTheSpeakers) {
  std::optional<Window> island;
  ASSERT_TRUE(eventually([&] { return (island = talvex::testing::top_level_named(x_, "Talvex island", true)).has_value(); }))
      << "the island never showed\n" << log();
  ASSERT_TRUE(eventually([&] { return logged("voice: ready") && logged("[hexarn-local] auto-start result: Running"); })) << log();
  // The page's agent loop syncs the connectors once it runs.
  ASSERT_TRUE(eventually([&] { return count("ensuring desktop connectors") >= 2; })) << log();
  // A fresh start opens the first-run view; a person folds it away with Escape.
  if (std::optional<Window> b; eventually([&] { return (b = talvex::testing::top_level_named(x_, "Talvex - AI Assistant", true)).has_value(); }, 10s)) {
    const XRectangle at = frame(*b);
    talvex::testing::click_at(x_, at.x + at.width / 2, at.y + 60);
    talvex::testing::press_key(x_, XK_Escape);
    ASSERT_TRUE(eventually([&] { return !talvex::testing::top_level_named(x_, "Talvex - AI Assistant", true) || frame(*b).height < 200; }))
        << "the first run stayed";
  }
  press_shortcut(XK_v);
  ASSERT_TRUE(wait_logged("voice: replies spoken")) << log();

  // What the speakers play, recorded from their monitor.
  const auto heard = root_.path() / "speakers.wav";
  platform::Command record{"parecord"};
  record.args = {"--device=speakers.monitor", "--rate=16000", "--channels=1", "--format=s16le", "--file-format=wav", heard.string()};
  record.stdin_mode = platform::Stdio::Null;
  record.stdout_mode = platform::Stdio::Null;
  record.stderr_mode = platform::Stdio::Null;
  auto recorder = platform::ChildProcess::spawn(record);
  ASSERT_TRUE(recorder.ok()) << recorder.error();

  const XRectangle collapsed = frame(*island);
  talvex::testing::click_at(x_, collapsed.x + collapsed.width / 2, collapsed.y + collapsed.height / 2);
  ASSERT_TRUE(eventually([&] { return frame(*island).height > collapsed.height + 40 && talvex::testing::has_focus(x_, *island); })) << "no expansion";
  talvex::testing::type_text(x_, "What is on today?");
  talvex::testing::press_key(x_, XK_Return);
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(agent_record_, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find("What is on today?") != std::string::npos;
  })) << "the question never reached the agent\n" << log();
  ASSERT_TRUE(wait_logged("voice: output stream")) << "nothing was spoken\n" << log();
  ASSERT_TRUE(wait_logged("voice: speech ended")) << log();
  (void)(*recorder)->signal(SIGINT);
  auto ended = (*recorder)->wait_for(10s);
  ASSERT_TRUE(ended.ok() && ended->has_value());
  const double level = wav_rms(heard);
  std::printf("the speakers played the reply at an RMS of %.4f\n", level);
  EXPECT_GT(level, 0.005) << "the speakers stayed silent";
  EXPECT_FALSE(logged("sentence not rendered")) << log();
}

}  // namespace
}  // namespace talvex::app
