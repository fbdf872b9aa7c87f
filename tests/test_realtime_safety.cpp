// Proves that processBlock allocates nothing, takes no lock and makes no system call. The test
// binary interposes malloc and friends and pthread_mutex_lock, and runs the audio work on a thread
// whose every system call is trapped by a seccomp filter and counted.
#include <gtest/gtest.h>

#include "AudioThreadProbe.h"

#ifdef TZ_SANITIZER_OWNS_MALLOC
TEST (RealtimeSafety, NeedsThePlainBuild)
{
    GTEST_SKIP() << "the allocation, lock and system-call probes need a build without AddressSanitizer or "
                    "ThreadSanitizer";
}
#else
#include "TestSignals.h"

#include <atomic>
#include <csignal>
#include <limits>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>

namespace
{
std::atomic<int> syscalls{ 0 }, lastSyscall{ -1 };
} // namespace

namespace
{
void onTrappedSyscall (int, siginfo_t* info, void* context)
{
    syscalls.fetch_add (1);
    lastSyscall.store (info->si_syscall);
    static_cast<ucontext_t*> (context)->uc_mcontext.gregs[REG_RAX] = -ENOSYS;
}

// Traps every system call of the calling thread except the few that ending a thread needs.
bool trapSystemCalls()
{
    struct sigaction sa
    {
    };
    sa.sa_sigaction = onTrappedSyscall;
    sa.sa_flags = SA_SIGINFO;
    sigaction (SIGSYS, &sa, nullptr);

    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 6, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 5, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_madvise, 4, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_munmap, 3, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigprocmask, 2, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{ (unsigned short) (sizeof (filter) / sizeof (filter[0])), filter };
    return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Report
{
    int allocations = 0, frees = 0, locks = 0, syscalls = 0, lastSyscall = -1;
    bool trapped = false;
};

// Runs work on a fresh thread, as an audio thread would, and reports what it did.
template <typename Work> Report onWatchedThread (Work&& work)
{
    probe::reset();
    syscalls = 0;
    lastSyscall = -1;
    Report r;
    std::thread t (
        [&]
        {
            // Give the thread its malloc arena now, so that ending it later needs no mmap.
            free (malloc (64));
            r.trapped = trapSystemCalls();
            probe::watching = true;
            work();
            probe::watching = false;
        });
    t.join();
    r.allocations = (int) probe::allocations;
    r.frees = (int) probe::frees;
    r.locks = (int) probe::locks;
    r.syscalls = syscalls;
    r.lastSyscall = lastSyscall;
    return r;
}
} // namespace

TEST (RealtimeSafety, ProcessBlockAllocatesLocksAndCallsNothing)
{
    struct Scenario
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        int solo = -1; // a band soloed (and now and then released) while rendering
    };
    const std::vector<Scenario> scenarios = {
        { "defaults", {} },
        { "bells", { { "b1_on", 1 }, { "b2_on", 1 }, { "b3_on", 1 }, { "b4_on", 1 }, { "b5_on", 1 }, { "b6_on", 1 } } },
        { "dynamic bells",
          { { "b2_on", 1 }, { "b2_dyn", -6 }, { "b3_on", 1 }, { "b3_dyn", 6 }, { "b4_on", 1 }, { "b4_dyn", -3 } } },
        { "vowels mid side",
          { { "b2_on", 1 },
            { "b2_type", 4 },
            { "b2_gain", 8 },
            { "b2_dyn", 3 },
            { "b3_on", 1 },
            { "b3_ms", 1 },
            { "b4_on", 1 },
            { "b4_ms", 2 },
            { "b0_on", 1 },
            { "b7_on", 1 } } },
        { "grit mix", { { "b2_on", 1 }, { "b2_dyn", -6 }, { "grit", 50 }, { "mix", 70 }, { "out", -3 } } },
        { "bypass", { { "b2_on", 1 }, { "power", 0 } } },
        { "solo and auto gain", { { "b2_on", 1 }, { "b4_on", 1 }, { "b4_ms", 1 }, { "autogain", 1 } }, 2 },
        { "solo bypassed", { { "b2_on", 1 }, { "power", 0 } }, 4 },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        TorvexZunProcessor p;
        for (const auto& [id, v] : scenario.settings)
            testsig::setParam (p, id, v);
        p.prepareToPlay (48000, 4096);

        // Audio and parameter moves are made here; only processBlock runs on the watched thread.
        std::vector<juce::AudioBuffer<float>> blocks;
        for (int size : { 1, 7, 32, 100, 512, 1000, 4096, 9000 })
            blocks.push_back (testsig::noise (2, size, (unsigned) size));
        blocks.push_back (testsig::noise (1, 777, 3));
        // A burst of NaNs and an infinity: the frames around them are rendered one stretch at a time.
        for (int channels : { 2, 1 })
        {
            auto spoiled = testsig::noise (channels, 600, 5);
            for (int i = 250; i < 350; ++i)
                for (int c = 0; c < channels; ++c)
                    spoiled.setSample (c, i, std::numeric_limits<float>::quiet_NaN());
            spoiled.setSample (0, 420, std::numeric_limits<float>::infinity());
            blocks.push_back (spoiled);
        }

        juce::MidiBuffer midi;
        for (int round = 0; round < 3; ++round)
            for (size_t i = 0; i < blocks.size(); ++i)
            {
                testsig::setParam (p, "b2_gain", (float) (round * 5 + (int) i % 7) - 10.0f);
                testsig::setParam (p, "b2_freq", 200.0f + 300.0f * (float) i);
                testsig::setParam (p, "b3_on", (float) ((i + (size_t) round) % 2));
                if (scenario.solo >= 0)
                    p.setLatchedSolo (i % 4 == 3 ? -1 : scenario.solo + (int) (i % 2));
                if (i == 2)
                    p.learnSession().requestStart();
                if (i == 7)
                    p.learnSession().requestStop();
                auto& block = blocks[i];
                const auto report = onWatchedThread ([&] { p.processBlock (block, midi); });
                ASSERT_EQ (report.allocations, 0) << "block " << block.getNumSamples();
                ASSERT_EQ (report.frees, 0) << "block " << block.getNumSamples();
                ASSERT_EQ (report.locks, 0);
                if (report.trapped)
                {
                    ASSERT_EQ (report.syscalls, 0) << "system call " << report.lastSyscall;
                }
            }
        EXPECT_GT (p.learnSession().learned().frames.load(), 0);
    }
}

TEST (RealtimeSafety, TheProbesSeeWhatTheyShould)
{
    const auto r = onWatchedThread (
        []
        {
            std::vector<int> v (100);
            std::mutex m;
            std::lock_guard<std::mutex> g (m);
            syscall (SYS_getpid);
        });
    EXPECT_GE (r.allocations, 1);
    EXPECT_GE (r.locks, 1);
    if (r.trapped)
        EXPECT_EQ (r.syscalls, 1);
    else
        GTEST_SKIP() << "seccomp is not available here; system calls were not watched";
}
#endif
