#include "norbprotocolqueueprocessor.h"

#include <algorithm>
#include <new>

#include <boost/bind/bind.hpp>
#include <boost/thread/lock_types.hpp>

#include "debugprint.h"
#include "modbusframe.h"
#include "norbdevicetransaction.h"
#include "norbprotocolhandler.h"
#include "protocollogger.h"
#include "velorresultcodes.h"

namespace {
[[maybe_unused]] const int g_ProtocolDebugLevel = 10;

// A pause after a failure of the queue itself, so that a persistent one
// cannot make the worker spin.
const unsigned kQueueFailurePauseMs = 10;

bool failed(unsigned code) { return VELOR_FAILED(code); }
}  // namespace

ProtocolQueueProcessor::ProtocolQueueProcessor(NorbProtocolHandler* protocol)
    : m_pProtocol(protocol),
      m_link(*protocol),
      m_clock(m_link.clock()),
      m_bStop(false),
      m_bLinkAbandoned(false),
      m_bInProgress(false),
      m_servedSlave(kServingNobody),
      m_servedPayloadSession(nullptr),
      m_servedSessionGone(false)
{
    m_onTake = [this](DeviceTransaction* t) { noteTake(t); };
    m_gathering.reserve(kMaxGathering);
    // A silence can follow every step that delivered bytes.
    m_gatheringSilences.reserve(kMaxGathering);
    m_stepBuffer.reserve(kMaxReceiveStep);
    m_replyData.reserve(DeviceTransaction::MAX_PAYLOAD_SIZE);
    // The thread waits for this lock before it does anything, so that it
    // finds its own id recorded (isWorkerThread).
    boost::unique_lock<boost::mutex> lock(m_servedMutex);
    m_moduleReference.acquire();
    try {
        m_pThread.reset(new boost::thread(boost::bind(&ProtocolQueueProcessor::run, this)));
    } catch (...) {
        m_moduleReference.release();
        throw;
    }
    m_threadId = m_pThread->get_id();
}

ProtocolQueueProcessor::~ProtocolQueueProcessor()
{
    if (!m_bStop.load())
        stop();
    else if (m_pThread->joinable() && !isWorkerThread())
        m_pThread->join();
    // Joined, on the deleting thread: the code no longer runs.
    if (!m_pThread->joinable())
        m_moduleReference.release();
}

void ProtocolQueueProcessor::stop()
{
    ProtocolLogger::inst()->message(9, "Stopping ProtocolQueueProcessor");
    m_bStop.store(true);
    // Joining itself would throw; the loop ends on its own once it returns
    // to the flag.
    if (m_pThread->joinable() && !isWorkerThread())
        m_pThread->join();
}

bool ProtocolQueueProcessor::isTransactionInProgress() const
{
    return m_bInProgress.load();
}

bool ProtocolQueueProcessor::isServing(unsigned short slave) const
{
    return m_servedSlave.load() == static_cast<int>(slave);
}

template <typename Serving>
void ProtocolQueueProcessor::waitWhile(Serving serving)
{
    boost::unique_lock<boost::mutex> lock(m_servedMutex);
    while (serving())
        m_servedCondition.wait(lock);
}

void ProtocolQueueProcessor::waitWhileServing(unsigned short slave)
{
    waitWhile([&] { return isServing(slave); });
}

bool ProtocolQueueProcessor::isServingPayloadsOf(const VELORBaseDevice* session) const
{
    return session != nullptr && m_servedPayloadSession.load() == session;
}

void ProtocolQueueProcessor::waitWhileServingPayloadsOf(const VELORBaseDevice* session)
{
    waitWhile([&] { return isServingPayloadsOf(session); });
}

bool ProtocolQueueProcessor::isWorkerThread() const
{
    return boost::this_thread::get_id() == m_threadId;
}

void ProtocolQueueProcessor::dropServedTransactionOf(int slave, const VELORBaseDevice* session)
{
    if ((slave >= 0 && m_servedSlave.load() == slave) || isServingPayloadsOf(session))
        m_servedSessionGone = true;
}

void ProtocolQueueProcessor::abandonLink()
{
    // Logged as stopped when the handler deletes it after the join.
    m_bLinkAbandoned.store(true);
    m_bStop.store(true);
}

bool ProtocolQueueProcessor::joinUntil(LinkClock::TimePoint deadline)
{
    if (!m_pThread->joinable())
        return true;
    if (isWorkerThread())
        return false;
    if (m_pThread->try_join_until(deadline))
        return true;
    m_pThread->detach();
    return false;
}

void ProtocolQueueProcessor::noteTake(DeviceTransaction* pTrans)
{
    // Runs under the pending queue's mutex.
    if (pTrans != nullptr) {
        m_servedSlave.store(pTrans->slaveAddress());
        m_servedPayloadSession.store(pTrans->payloadSession());
        m_bInProgress.store(true);
    } else {
        m_bInProgress.store(false);
    }
}

void ProtocolQueueProcessor::finishServing()
{
    {
        boost::unique_lock<boost::mutex> lock(m_servedMutex);
        m_servedSlave.store(kServingNobody);
        m_servedPayloadSession.store(nullptr);
    }
    m_servedCondition.notify_all();
}

void ProtocolQueueProcessor::run()
{
    {
        boost::unique_lock<boost::mutex> started(m_servedMutex);
    }
    while (!m_bStop.load()) {
        DeviceTransaction* pTrans = nullptr;
        try {
            pTrans = m_link.takeNextTransaction(m_onTake);
        } catch (...) {
            pause(kQueueFailurePauseMs);
            continue;
        }
        if (pTrans == nullptr)
            continue;

        // Whatever goes wrong inside one transaction is its result: the
        // worker must outlive it, and the session still hears of it.
        try {
            executeTransaction(pTrans);
        } catch (const std::bad_alloc&) {
            pTrans->setErrorCode(VELOR_E_OUT_OF_MEMORY);
        } catch (...) {
            pTrans->setErrorCode(VELOR_E_UNEXPECTED);
        }

        const unsigned id = pTrans->getTransactionID();
        if (m_servedSessionGone) {
            m_servedSessionGone = false;
            DebugPrint(5, "ProtocolQueueProcessor: session of transaction %u is gone", id);
            delete pTrans;
        } else {
            try {
                m_pProtocol->addCompletedTransaction(pTrans);
            } catch (...) {
                // Whether the session deleted the transaction is unknown:
                // leave it rather than risk deleting it twice.
                DebugPrint(5, "ProtocolQueueProcessor: hand-over of transaction %u failed", id);
            }
        }
        finishServing();
    }
}

void ProtocolQueueProcessor::executeTransaction(DeviceTransaction* pTrans)
{
    for (unsigned i = 0; i < pTrans->childCount(); ++i) {
        DeviceTransaction* child = pTrans->child(i);
        const unsigned result = doSingleTransaction(child);
        child->setErrorCode(result);
        if (failed(result)) {
            // The later children keep their "not executed" result.
            pTrans->setErrorCode(result);
            return;
        }
    }
    pTrans->setErrorCode(doSingleTransaction(pTrans));
}

unsigned ProtocolQueueProcessor::doSingleTransaction(DeviceTransaction* pTrans)
{
    // Address 0 is a broadcast: every controller on the link would act on it
    // and none would answer.
    if ((pTrans->slaveAddress() & 0xFFu) == 0)
        return VELOR_E_INVALID_ARGUMENT;

    // Before anything of this exchange can reach the line, a reply still on
    // its way to an earlier request must have had its time.
    awaitLateReplies();

    unsigned attemptsLeft = kAttempts;
    for (;;) {
        // A session deleted from inside a link function takes its exchange
        // along: its data would be made from freed memory.
        if (m_servedSessionGone)
            return VELOR_E_NO_SOURCE;
        // A request that cannot be built (a write whose data cannot be made
        // now) is never sent; a second attempt would find the same.
        const unsigned built = prepareTransactionData(pTrans);
        if (failed(built))
            return built;

        unsigned received;
        const NorbProtocolHandler::WorkerLink::Installed installed = m_bLinkAbandoned.load()
            ? NorbProtocolHandler::WorkerLink::Installed{false, false}
            : m_link.installed();
        if (installed.transmit && !installed.receive) {
            // No reply could be read: sent, the request would be answered
            // on the host's line for whichever request reads it first.  The
            // attempt fails as a receive without a receive function does.
            received = VELOR_E_NOT_INITIALIZED;
        } else {
            const unsigned sent = installed.transmit ? sendTransaction(pTrans) : VELOR_E_NOT_INITIALIZED;
            if (m_servedSessionGone) {
                // Deleted from inside the transmit: the request went out all
                // the same, and its reply will come.
                if (sent == VELOR_S_OK)
                    noteSentUnread(pTrans);
                return VELOR_E_NO_SOURCE;
            }
            if (failed(sent)) {
                if (--attemptsLeft == 0)
                    return sent;
                pause(kSendRetryPauseMs);
                continue;
            }
            if (!pTrans->isResponseExpected())
                return sent;

            received = receiveTransactionData(pTrans);
            if (m_servedSessionGone)
                return VELOR_E_NO_SOURCE;
            if (!failed(received))
                return received;
        }
        pause(kReceiveFailPauseMs);
        flushRx();
        if (--attemptsLeft == 0)
            return received;
    }
}

unsigned ProtocolQueueProcessor::prepareTransactionData(DeviceTransaction* pTrans)
{
    return pTrans->buildPacketData();
}

unsigned ProtocolQueueProcessor::sendTransaction(DeviceTransaction* pTrans)
{
    // Only with both link functions set (doSingleTransaction): the transmit
    // function is looked for again as it is called.  A rest that a missing
    // link function put off comes first; without it nothing goes out.
    if (m_restPutOff) {
        awaitLateReplies();
        if (m_restPutOff || m_bLinkAbandoned.load())
            return VELOR_E_NOT_INITIALIZED;
    }
    // Whatever waits now came before the request (a reply past its deadline,
    // or noise): left there, it would be taken as the answer to this request.
    drainRx();
    // The host may have deleted the session from inside the drain's receive
    // calls: then its request must not go out at all.
    if (m_servedSessionGone)
        return VELOR_E_NO_SOURCE;
    const std::vector<unsigned char>& request = pTrans->packetData();
    const unsigned length = static_cast<unsigned>(request.size());
    const unsigned accepted = m_link.transmit(request.data(), length);
    if (failed(accepted))
        return accepted;
    if (accepted < length)
        return VELOR_E_SHORT_WRITE;
    return 0;
}

int ProtocolQueueProcessor::readBytes(std::vector<unsigned char>& buffer)
{
    if (m_bLinkAbandoned.load()) {
        buffer.clear();
        return static_cast<int>(VELOR_E_NOT_INITIALIZED);
    }
    return m_link.receiveStep(buffer, kMaxReceiveStep);
}

unsigned ProtocolQueueProcessor::receiveTransactionData(DeviceTransaction* pTrans)
{
    startGathering();
    const unsigned char address = static_cast<unsigned char>(pTrans->slaveAddress() & 0xFFu);
    // A receive starts right after its request went out whole, so its
    // start stands for that transmit.  Each step follows a reading of the
    // clock at once, so that reading stands for the step's time.
    LinkClock::TimePoint now = m_clock.now();
    m_lastRequestSent = now;
    const LinkClock::TimePoint deadline = now + LinkClock::Milliseconds(kReplyDeadlineMs);
    unsigned pollPause = kFirstPollPauseMs;
    for (;;) {
        const int r = readBytes(m_stepBuffer);
        if (static_cast<unsigned>(r) == VELOR_E_NO_DATA) {
            if (now - m_lastByteAt >= LinkClock::Milliseconds(kSilenceMs))
                noteSilence();
            pause(pollPause);
            pollPause = std::max(pollPause / 2, kShortestPollPauseMs);
        } else if (r < 0) {
            noteUnanswered(pTrans);
            return static_cast<unsigned>(r);
        } else if (r > 0) {
            m_lastByteAt = now;
            // Never more than a gathering may grow to.
            const size_t arrived = delivered(r);
            const size_t taken = std::min(arrived, static_cast<size_t>(kMaxGathering) - m_gathering.size());
            if (taken < arrived)
                m_gatheringOverflowed = true;
            if (taken > 0) {
                m_gathering.insert(m_gathering.end(), m_stepBuffer.begin(), m_stepBuffer.begin() + taken);
                const unsigned parsed = parseGathering(pTrans, address);
                if (parsed != VELOR_E_CRC) {
                    noteAnswered();
                    if (!failed(parsed))
                        pTrans->setPayloadData(m_replyData);
                    return parsed;
                }
            }
        }
        now = m_clock.now();
        if (now >= deadline) {
            noteUnanswered(pTrans);
            return VELOR_E_TIMEOUT;
        }
    }
}

void ProtocolQueueProcessor::startGathering()
{
    m_gathering.clear();
    m_droppedFromGathering = 0;
    m_gatheringOverflowed = false;
    m_gatheringSilences.clear();
}

void ProtocolQueueProcessor::noteSilence()
{
    // Once bytes were lost past a full gathering, what follows is a gap
    // (discardGathering), not a silence that could cut a frame off.
    if (m_gatheringOverflowed)
        return;
    const size_t gathered = m_droppedFromGathering + m_gathering.size();
    if (m_gatheringSilences.empty() || m_gatheringSilences.back() != gathered)
        m_gatheringSilences.push_back(gathered);
}

void ProtocolQueueProcessor::noteUnanswered(const DeviceTransaction* pTrans)
{
    // The request went out whole and no frame of the slave ended the
    // receive: the reply may still be on its way.  What was gathered goes
    // with the attempt: it may hold a reply owed by an earlier attempt, the
    // front of one, or this attempt's reply, damaged.
    m_owedReplies.owe(pTrans->expectedReply());
    discardGathering();
}

void ProtocolQueueProcessor::noteSentUnread(const DeviceTransaction* pTrans)
{
    m_lastRequestSent = m_clock.now();
    m_owedReplies.owe(pTrans->expectedReply());
    m_owedReplies.closeWindow();
}

void ProtocolQueueProcessor::discardGathering()
{
    // Frames dropped from the front answered no request of ours: they are
    // missing from the stream, as are, at the end, bytes never kept.
    if (m_droppedFromGathering > 0)
        m_owedReplies.gap();
    size_t from = 0;
    for (const size_t silence : m_gatheringSilences) {
        if (silence < m_droppedFromGathering)
            continue;
        const size_t at = silence - m_droppedFromGathering;
        m_owedReplies.discard(m_gathering.data() + from, at - from);
        m_owedReplies.silence();
        from = at;
    }
    m_owedReplies.discard(m_gathering.data() + from, m_gathering.size() - from);
    if (m_gatheringOverflowed)
        m_owedReplies.gap();
}

size_t ProtocolQueueProcessor::delivered(int stepResult) const
{
    // Never more than the buffer holds, whatever the host claims.
    return stepResult > 0 ? std::min(static_cast<size_t>(stepResult), m_stepBuffer.size()) : 0;
}

int ProtocolQueueProcessor::discardStep()
{
    if (!m_owedReplies.idle())
        return discardStep(m_clock.now());
    // Nothing owed and nothing arriving (the clean path): the clock is read
    // only when bytes came after all.
    const int r = readBytes(m_stepBuffer);
    if (r > 0) {
        m_lastByteAt = m_clock.now();
        m_owedReplies.discard(m_stepBuffer.data(), delivered(r));
    }
    return r;
}

int ProtocolQueueProcessor::discardStep(LinkClock::TimePoint stepAt)
{
    const int r = readBytes(m_stepBuffer);
    if (r > 0) {
        m_lastByteAt = stepAt;
        m_owedReplies.discard(m_stepBuffer.data(), delivered(r));
    } else if (static_cast<unsigned>(r) == VELOR_E_NO_DATA &&
               stepAt - m_lastByteAt >= LinkClock::Milliseconds(kSilenceMs)) {
        m_owedReplies.silence();
    }
    return r;
}

unsigned ProtocolQueueProcessor::parseGathering(DeviceTransaction* pTrans, unsigned char address)
{
    for (;;) {
        dropFramesOfOtherSlaves(address);
        // What is left in front of another address is no frame by its layout,
        // yet may close with a valid CRC further on: it is no reply of this
        // slave all the same.
        if (m_gathering.empty() || m_gathering.front() != address)
            return VELOR_E_CRC;
        const unsigned parsed = pTrans->parsePayloadData(m_gathering, m_replyData);
        if (parsed != VELOR_E_CRC)
            return parsed;
        // No reply yet.  A complete frame at the front that answers another
        // request of this slave (a late reply, the echo of a write) goes, and
        // what came behind it is parsed on its own.
        const unsigned stray = pTrans->leadingStraySize(m_gathering);
        if (stray == 0)
            return VELOR_E_CRC;
        m_gathering.erase(m_gathering.begin(), m_gathering.begin() + stray);
        m_droppedFromGathering += stray;
    }
}

void ProtocolQueueProcessor::dropFramesOfOtherSlaves(unsigned char address)
{
    // A complete frame from another slave address is no reply to this
    // request: a controller answering out of turn, or a late reply on a
    // multi-drop link.  Its bytes go, all of them as its layout counts them,
    // so that they cannot spoil the CRC of the reply that follows them.  The
    // function code is looked at for the length only.
    while (!m_gathering.empty() && m_gathering.front() != address) {
        const unsigned stray =
            mf_leading_frame_size(m_gathering.data(), static_cast<unsigned>(m_gathering.size()));
        if (stray == 0)
            return;
        m_gathering.erase(m_gathering.begin(), m_gathering.begin() + stray);
        m_droppedFromGathering += stray;
    }
}

void ProtocolQueueProcessor::flushRx()
{
    discardStep();
    // What a failed attempt owes may be settled by what it gathered and by
    // this flush, nothing later.
    m_owedReplies.closeWindow();
}

void ProtocolQueueProcessor::drainRx()
{
    for (unsigned step = 0; step < kMaxDrainSteps; ++step)
        if (discardStep() <= 0)
            return;
}

void ProtocolQueueProcessor::awaitLateReplies()
{
    m_restPutOff = false;
    if (m_owedReplies.none())
        return;
    // An attempt cut short before its flush (its session gone) has no flush
    // to count as its own: its window ends here.
    m_owedReplies.closeWindow();
    // Without both link functions nothing goes out, and without a transmit
    // function the receive side is left alone: the rest is owed to the next
    // request that does go out.
    const NorbProtocolHandler::WorkerLink::Installed installed = m_link.installed();
    if (!installed.transmit || !installed.receive) {
        m_restPutOff = true;
        return;
    }
    // A reply past its deadline cannot be told from the reply to the next
    // request when both blocks have the same size: so no request goes out
    // until every reply still owed has come, or until a reply to the last
    // transmit would be later than twice the deadline.  Even then, a frame
    // being handed over is drained first: the rest ends on a step that finds
    // nothing waiting and nothing still arriving.  The line is polled the
    // way a receive polls for its reply.  A rest cut short (the session
    // gone, the link abandoned) is still owed to the next request.
    const LinkClock::TimePoint bound = m_lastRequestSent + LinkClock::Milliseconds(kLateReplyHoldMs);
    const LinkClock::TimePoint lastCall = bound + LinkClock::Milliseconds(kLongestHandOverMs);
    unsigned pollPause = kFirstPollPauseMs;
    // Past the bound: steps in a row that found bytes (a line that never
    // falls quiet while no time passes).
    unsigned stepsInARow = 0;
    while (!m_bLinkAbandoned.load() && !m_servedSessionGone && !m_owedReplies.none()) {
        const LinkClock::TimePoint now = m_clock.now();
        const bool pastBound = now >= bound;
        if (now >= lastCall)
            break;
        const int r = discardStep(now);
        if (r > 0) {
            if (pastBound && ++stepsInARow >= kMaxStepsInARow)
                break;
            continue;
        }
        stepsInARow = 0;
        const bool nothingWaiting = static_cast<unsigned>(r) == VELOR_E_NO_DATA;
        if (pastBound && nothingWaiting && !m_owedReplies.arriving())
            break;
        // Before the bound, wait for it.  Past it, a frame is still being
        // handed over (wait for the rest of it, or for the silence that cuts
        // it off), or the step failed and bytes may wait behind it.
        LinkClock::TimePoint until = bound;
        if (pastBound)
            until = nothingWaiting ? m_lastByteAt + LinkClock::Milliseconds(kSilenceMs)
                                   : now + LinkClock::Milliseconds(pollPause);
        const long long left = boost::chrono::duration_cast<LinkClock::Milliseconds>(until - now).count();
        pause(static_cast<unsigned>(std::min<long long>(std::max<long long>(left, 1), pollPause)));
        pollPause = std::max(pollPause / 2, kShortestPollPauseMs);
    }
    if (!m_bLinkAbandoned.load() && !m_servedSessionGone)
        m_owedReplies.clear();
}

void ProtocolQueueProcessor::pause(unsigned milliseconds)
{
    // Once the link is abandoned nothing may hold up the end of the thread.
    if (!m_bLinkAbandoned.load())
        m_clock.pause(LinkClock::Milliseconds(milliseconds));
}
