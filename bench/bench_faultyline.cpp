// What a faulty line costs a host.  The real handler and worker talk to the
// simulated controller (the libmodbus slave on a pseudo-terminal) through
// WiredSessions, with a FaultyLine between them:
// - late_replies: a quarter of the replies 850 to 1150 ms late;
// - late_behind_noise: a third of the replies 850 to 1400 ms late, two
//   thirds of those behind 1 to 3 bytes of noise;
// - damaged_replies: a fifth of the replies damaged (a flipped byte, a bad
//   CRC, noise in front, a cut-off frame in front), none late;
// - clean: every reply at once and whole, for reference.
// Per line a host's load for 20 s: refreshes of 8 blocks of 16 registers,
// each asked again as soon as its read was reported, so that all stay
// queued (blockgets::KeptQueued); a set of a writable setting every second,
// once the last one was answered (its value read back, or its failure
// reported); a poll of the updated properties every 5 ms while none came.
// Then up to 15 s more for what is still unreported.
//
// Counters, one iteration per line: requests_per_min and retries_per_min
// (requests on the wire during the load, retries among them counted apart),
// gets_served_per_min (block reads reported valid during the load),
// get_longest_wait_s (from the refresh to its report; one never reported
// counts with its wait until the end), gets_over_10s, gets_unreported (15 s
// after the load stopped), rests (spells of 1.5 s or more without a request
// while work was queued), of them rests_after_address_damage (those that
// follow an exchange in which the line damaged a reply's address byte), and
// quiet_longest_s, values_wrong (values reported valid that hold another
// register's word) of values_compared, and what the line did:
// replies_damaged, replies_held_back, replies_behind_noise,
// reply_latest_s (the longest time from a request to its reply reaching
// the host); and gets_failed, sets_per_min, sets_failed, sets_unreported.
//
// Run: build/bench/bench_faultyline (about 2 minutes; the four lines run one
// after another), or bench/run-faultyline-bench.sh for medians and ranges
// over fresh runs.  ZUNT_FAULTYLINE_LOAD_S sets the load's seconds (say 5
// for a quick run); the wait after it stays at most 15 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "blockgets.h"
#include "faultyline.h"
#include "norbpropertytable.h"
#include "propertyentry.h"
#include "sessionrig.h"
#include "velorresultcodes.h"
#include "wiredsessions.h"

namespace {

typedef std::chrono::steady_clock Clock;

// A whole register of the settings, alone in its block 0x2040, which none of
// the gets reads.
constexpr unsigned kSetting = 0x70;
constexpr unsigned short kSettingRegister = 0x2043;
// The values set: no register of the blocks holds such a word.
constexpr unsigned short kFirstSetValue = 0xA000;

const std::chrono::seconds kDrain(15);
const std::chrono::seconds kLongWait(10);
const std::chrono::milliseconds kRest(1500);
const std::chrono::seconds kSetEvery(1);

void rows(PropertyTable& t)
{
    blockgets::rows(t);
    addTestRow(t, kSetting, RW)->addAddress(t.segment(SEG_2000, 0), kSettingRegister, 0xFFFF);
}

Clock::duration loadSpan()
{
    const char* value = std::getenv("ZUNT_FAULTYLINE_LOAD_S");
    const double s = value != nullptr ? std::atof(value) : 0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s > 0 ? s : 20));
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Sets of the setting, a new value each time, the next one not before a
// second has passed and the last was answered: its value read back, or a
// report of its failure.
class Sets {
public:
    explicit Sets(NorbDevice& device) : m_device(device) {}

    void makeDue(Clock::time_point now)
    {
        if (m_open || now < m_last + kSetEvery)
            return;
        m_value = static_cast<unsigned short>(kFirstSetValue + m_made % 0x1000);
        ++m_made;
        m_last = now;
        VelorVariant v = {};
        kzw_set_uint16(&v, m_value);
        m_open = !VELOR_FAILED(m_device.setPropertyAspect(kSetting, ASP_Value, &v, 0));
        m_failed += !m_open;
    }
    void take(unsigned property, unsigned code, blockgets::Seen& seen)
    {
        if (property != kSetting)
            return;
        auto ownWord = [&](unsigned short w) {
            return w == kSettingRegister || (w >= kFirstSetValue && w < kFirstSetValue + m_made);
        };
        const std::optional<unsigned short> word =
            blockgets::check(m_device, kSetting, kSettingRegister, ownWord, seen);
        if (!m_open)
            return;
        if (VELOR_FAILED(code)) {
            ++m_failed;
            m_open = false;
        } else if (word == m_value) {
            m_open = false;
        }
    }
    bool open() const { return m_open; }
    unsigned made() const { return m_made; }
    unsigned failed() const { return m_failed; }

private:
    NorbDevice& m_device;
    Clock::time_point m_last;
    unsigned short m_value = 0;
    bool m_open = false;
    unsigned m_made = 0;
    unsigned m_failed = 0;
};

void BM_FaultyLine(benchmark::State& state, const LineFaults& faults)
{
    for (auto _ : state) {
        FaultyLine line(faults);
        WiredSessions wired(rows, line);
        blockgets::preload(wired.controller());
        wired.controller().setRegisters(kSettingRegister, {kSettingRegister});
        NorbDevice& device = wired.device();

        blockgets::KeptQueued gets(device, wired.controller());
        Sets sets(device);
        blockgets::Seen setsSeen;
        auto poll = [&] {
            if (gets.poll([&](unsigned property, unsigned code) { sets.take(property, code, setsSeen); }) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        unsigned refreshesRefused = 0;

        const Clock::time_point start = Clock::now();
        const Clock::time_point loadEnd = start + loadSpan();
        while (Clock::now() < loadEnd) {
            for (unsigned result : gets.askDue())
                refreshesRefused += result != VELOR_E_PENDING;
            sets.makeDue(Clock::now());
            poll();
        }
        const Clock::time_point drainEnd = Clock::now() + kDrain;
        while ((!gets.unreported().empty() || sets.open()) && Clock::now() < drainEnd)
            poll();
        const Clock::time_point end = Clock::now();

        const std::vector<FaultyLine::Sent> sent = line.sent();
        unsigned requests = 0, retries = 0;
        for (const FaultyLine::Sent& s : sent)
            if (s.at < loadEnd) {
                ++requests;
                retries += s.repeated;
            }
        unsigned served = 0, failed = 0, overLong = 0;
        Clock::duration longest{};
        for (const blockgets::KeptQueued::Get& g : gets.reported()) {
            const Clock::duration wait = g.reported - g.asked;
            longest = std::max(longest, wait);
            overLong += wait > kLongWait;
            failed += VELOR_FAILED(g.code);
            served += !VELOR_FAILED(g.code) && g.reported < loadEnd;
        }
        const std::vector<Clock::time_point> unreported = gets.unreported();
        for (const Clock::time_point& asked : unreported) {
            longest = std::max(longest, end - asked);
            overLong += end - asked > kLongWait;
        }
        const FaultyLine::QuietSpells quiet = line.quietSpells(start, end, kRest);
        const double minutes = seconds(loadEnd - start) / 60;

        state.counters["requests_per_min"] = requests / minutes;
        state.counters["retries_per_min"] = retries / minutes;
        state.counters["gets_served_per_min"] = served / minutes;
        state.counters["get_longest_wait_s"] = seconds(longest);
        state.counters["gets_over_10s"] = overLong;
        state.counters["gets_unreported"] = unreported.size();
        state.counters["rests"] = quiet.atLeast;
        state.counters["rests_after_address_damage"] = quiet.atLeastAfterAddressDamage;
        state.counters["quiet_longest_s"] = seconds(quiet.longest);
        state.counters["values_wrong"] = gets.seen().wrong + setsSeen.wrong;
        state.counters["values_compared"] = gets.seen().compared + setsSeen.compared;
        state.counters["replies_damaged"] = line.damaged();
        state.counters["replies_held_back"] = line.heldBack();
        state.counters["replies_behind_noise"] = line.behindNoise();
        state.counters["reply_latest_s"] = seconds(line.latestReply());
        state.counters["gets_failed"] = failed;
        state.counters["sets_per_min"] = sets.made() / minutes;
        state.counters["sets_failed"] = sets.failed();
        if (refreshesRefused > 0)
            state.SkipWithError("a refresh was not queued");
        state.counters["sets_unreported"] = sets.open();
    }
}

const std::vector<ReplyDamage> kAllDamage = {ReplyDamage::FlippedByte, ReplyDamage::BadCrc,
                                             ReplyDamage::NoiseInFront, ReplyDamage::CutFrameInFront};

BENCHMARK_CAPTURE(BM_FaultyLine, late_replies, LineFaults::lateReplies())
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FaultyLine, late_behind_noise, LineFaults::lateRepliesBehindNoise())
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FaultyLine, damaged_replies, LineFaults::damagedReplies(kAllDamage))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FaultyLine, clean, LineFaults())->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
