// What the faulty line makes of the controller's reply when it damages it:
// the wired tests and the benchmark count on a damaged reply that reaches
// the host at once, in the shape its kind promises, and beside it on a reply
// that stays as the controller sent it; and on a reply held back behind
// noise that reaches the host late, whole behind a few bytes that cannot
// pass for the slave's.  Every reply is faulted here; the line's host
// functions are called the way the worker calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "faultyline.h"
#include "norbprotocolhandler.h"
#include "simulatedtorva.h"
#include "testframes.h"

namespace {

// A handler that keeps the link functions a line lends it.
class LentLink : public NorbProtocolHandler {
public:
    LentLink() : NorbProtocolHandler(u"TORVA") {}
    unsigned int setTxHandler(TxHandlerProc proc, unsigned int context) override
    {
        m_tx = proc;
        m_txContext = context;
        return NorbProtocolHandler::setTxHandler(proc, context);
    }
    unsigned int setRxHandler(RxHandlerProc proc, unsigned int context) override
    {
        m_rx = proc;
        m_rxContext = context;
        return NorbProtocolHandler::setRxHandler(proc, context);
    }

    // Sends `request` and returns what has reached the host once anything
    // has, or nothing after `withinMs`.
    Bytes exchange(const Bytes& request, unsigned withinMs)
    {
        EXPECT_EQ(m_tx(m_txContext, request.data(), static_cast<unsigned>(request.size())), request.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
        unsigned waiting = 0;
        while ((waiting = m_rx(m_rxContext, nullptr, 0)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Bytes got(waiting);
        got.resize(m_rx(m_rxContext, got.data(), waiting));
        return got;
    }

private:
    TxHandlerProc m_tx = nullptr;
    RxHandlerProc m_rx = nullptr;
    unsigned m_txContext = 0;
    unsigned m_rxContext = 0;
};

// How the damaged reply `got` must stand to the reply as sent.
void expectShape(ReplyDamage kind, const Bytes& got, const Bytes& sent)
{
    const Bytes tail(got.end() - std::min(got.size(), sent.size()), got.end());
    switch (kind) {
    case ReplyDamage::FlippedByte: {
        ASSERT_EQ(got.size(), sent.size());
        std::vector<size_t> changed;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != sent[i])
                changed.push_back(i);
        ASSERT_EQ(changed.size(), 1u);
        // A register byte: neither the header with the byte count nor the CRC.
        EXPECT_GE(changed[0], 3u);
        EXPECT_LT(changed[0], sent.size() - 2);
        break;
    }
    case ReplyDamage::BadCrc:
        ASSERT_EQ(got.size(), sent.size());
        EXPECT_TRUE(std::equal(sent.begin(), sent.end() - 1, got.begin()));
        EXPECT_NE(got.back(), sent.back());
        break;
    case ReplyDamage::NoiseInFront:
        EXPECT_GE(got.size(), sent.size() + 1);
        EXPECT_LE(got.size(), sent.size() + 8);
        EXPECT_EQ(tail, sent) << "the reply whole behind the noise";
        break;
    case ReplyDamage::CutFrameInFront: {
        ASSERT_GE(got.size(), sent.size() + 3);
        ASSERT_LT(got.size(), 2 * sent.size());
        EXPECT_EQ(tail, sent) << "the reply whole behind the cut-off front";
        const size_t cut = got.size() - sent.size();
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + cut, sent.begin())) << "the front of the same reply";
        break;
    }
    }
}

// The simulated controller with the block that every request here reads,
// and its reply as the controller sends it.
class FaultyLineDamage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(controller.running()) << controller.error();
        std::vector<uint16_t> words;
        for (uint16_t r = 0x1000; r < 0x1010; ++r)
            words.push_back(r);
        controller.setRegisters(0x1000, words);
        sent = readReply(1, words);
    }

    SimulatedTorva controller;
    Bytes sent;
};

TEST_F(FaultyLineDamage, EachKindReachesTheHostAtOnceInItsShape)
{
    for (ReplyDamage kind : {ReplyDamage::FlippedByte, ReplyDamage::BadCrc, ReplyDamage::NoiseInFront,
                             ReplyDamage::CutFrameInFront}) {
        SCOPED_TRACE(static_cast<int>(kind));
        LineFaults faults;
        faults.damagedOneIn = 1;
        faults.damage = {kind};
        FaultyLine line(faults);
        LentLink link;
        line.connect(controller, &link);
        // Several requests, so that the drawn places and lengths vary; each
        // reply well before the worker's deadline of 800 ms.
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            expectShape(kind, link.exchange(readRequest(1, 0x1000, 16), 400), sent);
        }
        EXPECT_EQ(line.damaged(kind), 6u);
        EXPECT_EQ(line.heldBack(), 0u);
        line.disconnect();
    }
}

TEST_F(FaultyLineDamage, AReplyHeldBehindNoiseReachesTheHostLateAndWholeBehindTheNoise)
{
    LineFaults faults;
    faults.heldOneIn = 1;
    faults.shortestDelayMs = 850;
    faults.longestDelayMs = 900;
    faults.heldBehindNoisePercent = 100;
    FaultyLine line(faults);
    LentLink link;
    line.connect(controller, &link);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto start = std::chrono::steady_clock::now();
        const Bytes got = link.exchange(readRequest(1, 0x1000, 16), 1600);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850)) << "not late";
        ASSERT_GE(got.size(), sent.size() + 1);
        ASSERT_LE(got.size(), sent.size() + 3);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.end() - sent.size())) << "the reply whole behind";
        EXPECT_NE(got[0], sent[0]) << "noise that begins with the slave's address";
    }
    EXPECT_EQ(line.heldBack(), 3u);
    EXPECT_EQ(line.behindNoise(), 3u);
    EXPECT_GE(line.latestReply(), std::chrono::milliseconds(850));
    line.disconnect();
}

}  // namespace
