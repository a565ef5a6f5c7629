// The updater killed (SIGKILL) at random moments of an update of a few megabytes, then
// started again: its recovery alone leaves the client's files entirely old or entirely new,
// and a normal run after it leaves them new; a run of a package of another name after it
// leaves them old or new plus that package's files. The moments come from a seed that the
// test prints; KORVANE_KILL_SEED=N repeats them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "support/UpdateSandbox.h"

namespace {

using State = UpdateSandbox::State;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayload = 1500000;  // about 3 MB of new files in all
constexpr int kKills = 20;

unsigned Seed()
{
    if (const char* seed = std::getenv("KORVANE_KILL_SEED"))
        return unsigned(std::strtoul(seed, nullptr, 10));
    return std::random_device{}();
}

class KillRestartTest : public ::testing::Test {
protected:
    KillRestartTest() : m_box(kPayload, KORVANE_BIN_DIR) {}

    // Times an uninterrupted run and seeds the moments of the kills within it.
    void SetUp() override
    {
        m_box.Reset();
        Clock::duration length;
        {
            const auto window = m_box.OpenWindow();
            const auto started = Clock::now();
            ASSERT_EQ(m_box.Start("")->Wait(120000), 0);
            length = Clock::now() - started;
        }
        ASSERT_TRUE(m_box.Client() == m_box.NewState()) << m_box.Describe(m_box.Client());
        m_seed = Seed();
        std::printf("kill test: seed %u (KORVANE_KILL_SEED), an uninterrupted run takes %.0f ms\n",
                    m_seed, std::chrono::duration<double, std::milli>(length).count());
        m_random.seed(m_seed);
        m_moment = std::uniform_int_distribution<long long>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(length).count());
    }

    // A fresh start, killed after a random delay; names the delay and whether the run was
    // killed or had finished.
    std::string KillOnce(int i)
    {
        const std::chrono::microseconds delay(m_moment(m_random));
        m_box.Reset();
        int status;
        {
            const auto window = m_box.OpenWindow();
            const auto update = m_box.Start("");
            std::this_thread::sleep_for(delay);
            update->Kill();
            status = update->Wait(0);
        }
        m_what = status == 128 + SIGKILL ? "killed" : "had finished";
        return "seed " + std::to_string(m_seed) + ", kill " + std::to_string(i) + " after " +
               std::to_string(delay.count()) + " us (" + m_what + ")\n";
    }

    UpdateSandbox m_box;
    unsigned m_seed = 0;
    std::mt19937 m_random;
    std::uniform_int_distribution<long long> m_moment;
    std::string m_what;
};

TEST_F(KillRestartTest, KilledAnywhereTheNextStartLeavesOldOrNew)
{
    std::map<std::string, int> classes;
    for (int i = 0; i < kKills; ++i) {
        const std::string where = KillOnce(i);
        const FolderState killed = m_box.Client();
        const RunOutcome recovery = m_box.Run("step:ExtractPackage:-1");
        const FolderState recovered = m_box.Client();
        const State state = m_box.Classify(recovered);
        const bool journalLeft = m_box.JournalRemains();
        const RunOutcome again = m_box.Run("");
        classes[m_what + ", then " + StateName(m_box.Classify(killed)) + ", recovered " +
                StateName(state)]++;

        SCOPED_TRACE(where + "after the kill:\n" + m_box.Describe(killed) + "after the recovery (" +
                     StateName(state) + "):\n" + m_box.Describe(recovered) + recovery.stderrText +
                     "after a normal run:\n" + m_box.Describe(m_box.Client()) + again.stderrText);
        EXPECT_TRUE(state == State::Old || state == State::New);
        EXPECT_FALSE(journalLeft);
        EXPECT_TRUE(m_box.Client() == m_box.NewState());
        EXPECT_LT(again.exitCode, 128);
    }
    for (const auto& [name, count] : classes)
        std::printf("  %-50s %d\n", name.c_str(), count);
}

// The client gives up on the killed package and runs one of another name: for the same
// folder (automatic mode) or, on every other kill, for the enclosing one (interactive mode).
TEST_F(KillRestartTest, KilledAnywhereAPackageOfAnotherNamePutsItRight)
{
    std::map<std::string, int> classes;
    for (int i = 0; i < kKills / 2; ++i) {
        const std::string where = KillOnce(i);
        const FolderState killed = m_box.Client();
        const bool interactive = i % 2 == 1;
        const RunOutcome hotfix = m_box.RunHotfix(interactive);
        const FolderState files = m_box.Client();
        const State state = m_box.ClassifyUnderHotfix(files);
        classes[m_what + ", then " + (interactive ? "interactive: " : "automatic: ") +
                StateName(state) + " + hotfix"]++;

        SCOPED_TRACE(where + "after the kill:\n" + m_box.Describe(killed) + "after the hotfix:\n" +
                     m_box.Describe(files) + hotfix.stderrText);
        EXPECT_EQ(hotfix.exitCode, 0);
        EXPECT_TRUE(state == State::Old || state == State::New);
        EXPECT_FALSE(m_box.JournalRemains());
    }
    for (const auto& [name, count] : classes)
        std::printf("  %-50s %d\n", name.c_str(), count);
}

}  // namespace
