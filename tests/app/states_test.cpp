#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "activity/active_app_context_state.h"
#include "agent/hexarn_local_state.h"
#include "app/assembly.h"
#include "characters/character_state.h"
#include "common/log.h"
#include "extensions/background_state.h"
#include "extensions/inngest_state.h"
#include "overlay/visual_overlay_state.h"
#include "voice/dictation_state.h"
#include "voice/talvex_voice_state.h"

namespace talvex::app {
namespace {

runtime::Builder quiet_assembly() {
  log::Capture quiet;
  return assemble(std::make_shared<platform::SimulatedSecretStore>());
}

std::unique_ptr<runtime::App> built() {
  auto context = std::move(make_context()).value();
  context.data_root = std::filesystem::temp_directory_path() / "talvex-states-test";
  return std::move(quiet_assembly().build(std::move(context))).value();
}

TEST(ManagedStates, EachStartsAtItsInitialValue) {
  auto app = built();

  auto inngest = app->try_state<extensions::InngestState>();
  ASSERT_NE(inngest, nullptr);
  EXPECT_EQ(inngest->sidecar.get(), nullptr);

  auto characters = app->try_state<characters::CharacterState>();
  ASSERT_NE(characters, nullptr);
  EXPECT_EQ(**characters->repository.lock(), nullptr);

  auto backgrounds = app->try_state<extensions::BackgroundState>();
  ASSERT_NE(backgrounds, nullptr);
  EXPECT_FALSE((*backgrounds->backgrounds.lock())->has_value());

  auto agent = app->try_state<agent::HexarnLocalState>();
  ASSERT_NE(agent, nullptr);
  const auto& a = *agent;
  EXPECT_EQ(a.process->get(), nullptr);
  EXPECT_EQ(a.relay_child->get(), nullptr);
  EXPECT_FALSE(a.last_error->get() || a.router_api_key->get() || a.relay_token->get() || a.agent_login->get());
  EXPECT_EQ(a.stdin_slot->get(), nullptr);
  EXPECT_FALSE(a.active_turn->get().has_value());
  EXPECT_EQ(a.executable_path->get(), "");
  EXPECT_EQ(a.status->get(), agent::AgentRunState::Stopped);
  EXPECT_EQ(a.http_port->get(), 0);
  EXPECT_TRUE(a.connector_names->get().empty());
  const auto relay = a.relay_status->get();
  EXPECT_EQ(relay.state, "not_started");
  EXPECT_FALSE(relay.message || relay.owner);
  EXPECT_NE(a.job_registry, nullptr);
  EXPECT_NE(a.http_client, nullptr);
  for (const auto* counter : {&a.turn_generation, &a.stop_requested_generation, &a.launch_count,
                              &a.active_turn_count, &a.last_activity_ms}) {
    EXPECT_EQ((*counter)->load(), 0u);
  }
  EXPECT_EQ(a.turn_stop_grace, std::chrono::seconds(10));

  auto voice = app->try_state<voice::TalvexVoiceState>();
  ASSERT_NE(voice, nullptr);
  const auto& v = *voice->record;
  EXPECT_EQ(v.child->get(), nullptr);
  EXPECT_EQ(v.status->get(), voice::VoiceProgramStatus::Stopped);
  EXPECT_FALSE(v.last_error->get().has_value());
  EXPECT_EQ(v.binary_path->get(), "");
  EXPECT_EQ(v.stdin_writer->get(), nullptr);
  EXPECT_TRUE(v.pending->with([](const voice::PendingTable& t) { return t.empty(); }));
  EXPECT_EQ(v.next_id.load(), 1u);

  auto context = app->try_state<activity::ActiveAppContextState>();
  ASSERT_NE(context, nullptr);
  {
    auto c = context->context.read();
    EXPECT_FALSE((*c)->active_app.has_value());
    EXPECT_FALSE((*c)->active_character_id.has_value());
  }

  auto overlay = app->try_state<overlay::VisualOverlayState>();
  ASSERT_NE(overlay, nullptr);
  EXPECT_NE(overlay->record, nullptr);

  auto dictation = app->try_state<voice::DictationState>();
  ASSERT_NE(dictation, nullptr);
  {
    auto d = dictation->dictation.lock();
    EXPECT_TRUE((*d)->vocabulary.empty() && (*d)->blocklist.empty());
    EXPECT_EQ((*d)->pending, nullptr);
    EXPECT_EQ((*d)->session, 0u);
  }
}

TEST(ManagedStates, ConcurrentLookupsGetTheSameInstance) {
  auto app = built();
  auto lookup = [&] { return app->try_state<voice::DictationState>().get(); };
  auto first = std::async(std::launch::async, lookup);
  auto second = std::async(std::launch::async, lookup);
  const auto* a = first.get();
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(a, second.get());
}

TEST(ManagedStates, SecondRegistrationIsFatalAtAssemblyAndKeepsTheFirstAtRunTime) {
  runtime::Builder builder = quiet_assembly();
  EXPECT_THROW(builder.manage(std::make_shared<characters::CharacterState>()), std::logic_error);

  auto app = built();
  auto first = app->try_state<extensions::InngestState>();
  EXPECT_FALSE(app->manage(std::make_shared<extensions::InngestState>()));
  EXPECT_EQ(app->try_state<extensions::InngestState>(), first);
}

}  // namespace
}  // namespace talvex::app
