// The link worker: one thread per protocol handler that takes the pending
// transactions in priority order, exchanges each with its controller through
// the host's transmit and receive functions, stores the outcome and hands it
// back to the handler.  It is the only thread that calls the host's link
// functions, so requests on one link never overlap.
//
// Attempt policy: two attempts per exchange; 200 ms pause after a failed
// send (not after the last); 80 ms pause and one flush after every failed
// receive; a reply deadline of 800 ms on a steady clock, with pauses of 80,
// 40, 20 and then 10 ms between polls that find nothing waiting.
//
// Only a reply to the request in progress ends a receive: what waits on the
// line before a request is drained (without a pause), and a complete frame
// of another slave address, or of another kind or size than the request's
// reply, is dropped from the gathering; each frame is as long as its layout
// says.  An attempt whose request went out whole and whose receive ended
// without a frame of its slave (the deadline passed, the host's receive
// function failed) owes that reply: it may still come, and a reply that late
// cannot be told from the next request's by its bytes.  Everything thrown
// away while replies are owed is read once, as one stream, to learn which
// have come (OwedReplies).  Before the next exchange the line rests, dropping
// what arrives, until none is owed, at most until twice the reply deadline
// has passed since the last transmit and the line has nothing waiting.
// Exchanges that owe nothing keep their timing.  Without a receive function
// nothing is sent: its reply could only wait for a later request.
#pragma once

#include <atomic>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "linkclock.h"
#include "modulereference.h"
#include "norbprotocolhandler.h"
#include "norbtransactionqueue.h"
#include "owedreplies.h"

class DeviceTransaction;
class VELORBaseDevice;

class ProtocolQueueProcessor {
public:
    static constexpr unsigned kAttempts = 2;
    static constexpr unsigned kSendRetryPauseMs = 200;
    static constexpr unsigned kReceiveFailPauseMs = 80;
    static constexpr unsigned kFirstPollPauseMs = 80;
    static constexpr unsigned kShortestPollPauseMs = 10;
    static constexpr unsigned kReplyDeadlineMs = 800;
    // While replies are owed: no request before this long since the last
    // transmit, unless every owed reply has been drained.
    static constexpr unsigned kLateReplyHoldMs = 2 * kReplyDeadlineMs;
    // One receive step reads at most this much, whatever the host says is
    // waiting: more than any frame, and a bogus count must never size an
    // allocation.  What is left is read by the next step, without a pause.
    static constexpr unsigned kMaxReceiveStep = 256;
    // A gathering stops growing here (no reply is that long); the link is
    // still drained until the deadline.
    static constexpr unsigned kMaxGathering = 256;
    // The drain before a request takes at most this many receive steps: a
    // line that never falls silent must not hold the request back.  Past the
    // rest's bound, as many steps that find bytes end it whatever arrives.
    static constexpr unsigned kMaxDrainSteps = 16;
    // A receive step that finds nothing waiting this long after the last
    // byte was delivered is a silence: a frame still arriving was cut off.
    // Longer than the gaps in a host's delivery of one frame (USB serial
    // adapters hand bytes over about every 16 ms).  Time without a receive
    // step is no silence until a step after it finds nothing.
    static constexpr unsigned kSilenceMs = 50;
    // Past the rest's bound a frame still being handed over, or a receive
    // function that fails, is waited for at most this long: the longest
    // frame takes 266 ms at 9600 baud.  And at most this many steps in a row
    // that find bytes, when no time passes.
    static constexpr unsigned kLongestHandOverMs = 300;
    static constexpr unsigned kMaxStepsInARow = 256;

    // Starts the worker thread at once; it runs on the handler's clock.
    // The thread keeps the library's module loaded until it has been joined.
    explicit ProtocolQueueProcessor(NorbProtocolHandler* protocol);
    // Stops (and joins) unless stopped already.
    ~ProtocolQueueProcessor();

    // Sets the stop flag and joins the thread; the thread leaves its loop
    // after its current wait on the pending queue (at most about a second)
    // or after the transaction in progress has been handed over.  On the
    // worker thread itself it only sets the flag.
    void stop();

    // True from a take of a transaction until a take comes back empty.
    bool isTransactionInProgress() const;
    // Whether the transaction being executed or handed over is `slave`'s.
    // Set under the pending queue's mutex when the transaction is taken, so
    // it is ordered with every other operation on that queue.
    bool isServing(unsigned short slave) const;
    // Returns once the worker is no longer on a transaction of `slave`:
    // at most the rest of one exchange and its hand-over.
    void waitWhileServing(unsigned short slave);
    // The same for a transaction whose payload builders read from `session`
    // (DeviceTransaction::payloadSession), recorded in the same take.
    bool isServingPayloadsOf(const VELORBaseDevice* session) const;
    void waitWhileServingPayloadsOf(const VELORBaseDevice* session);
    bool isWorkerThread() const;
    // Worker thread only, from inside a link function that deleted a
    // session: when the transaction in progress is that session's (of
    // `slave`, where it was registered, -1 for none, or one whose data is
    // made from `session`'s memory), it ends with VELOR_E_NO_SOURCE as soon
    // as the link function returns, is not tried again and is deleted
    // instead of handed over, since whoever would collect it is gone.
    void dropServedTransactionOf(int slave, const VELORBaseDevice* session);

    // For process detach: from now on every exchange fails at once with
    // VELOR_E_NOT_INITIALIZED, without calling the host and without pauses,
    // and the loop ends after the transaction in progress.  Does not wait.
    void abandonLink();
    // Waits for the thread to end until `deadline`; a thread that has not
    // ended by then is detached (and its worker must be leaked) and false is
    // returned.
    bool joinUntil(LinkClock::TimePoint deadline);

private:
    ProtocolQueueProcessor(const ProtocolQueueProcessor&) = delete;
    ProtocolQueueProcessor& operator=(const ProtocolQueueProcessor&) = delete;

    void run();
    // Executes the children in order, then the transaction itself; the first
    // failing child ends the run and gives the transaction its code.
    void executeTransaction(DeviceTransaction* pTrans);
    unsigned doSingleTransaction(DeviceTransaction* pTrans);
    unsigned prepareTransactionData(DeviceTransaction* pTrans);
    unsigned sendTransaction(DeviceTransaction* pTrans);
    int readBytes(std::vector<unsigned char>& buffer);
    unsigned receiveTransactionData(DeviceTransaction* pTrans);
    // Parses the gathering as the reply to `pTrans`, dropping the complete
    // frames in front that answer no request of ours to `address`.
    unsigned parseGathering(DeviceTransaction* pTrans, unsigned char address);
    // Drops complete frames of other slave addresses from the front of the
    // gathering.
    void dropFramesOfOtherSlaves(unsigned char address);
    // A fresh gathering for a receive.
    void startGathering();
    // A step of the receive found nothing waiting, kSilenceMs or more after
    // the last byte came: a silence inside the gathering.
    void noteSilence();
    // An attempt whose receive ended without a frame of its slave: it owes
    // the reply, and its gathering is thrown away.
    void noteUnanswered(const DeviceTransaction* pTrans);
    // A frame of the slave ended the receive: it, and the frames dropped in
    // front of it, are no part of what is thrown away.
    void noteAnswered() { m_owedReplies.gap(); }
    // A request that went out whole, whose session went before its receive
    // began: it owes its reply.
    void noteSentUnread(const DeviceTransaction* pTrans);
    // The gathering, as thrown away: its bytes and silences in line order.
    void discardGathering();
    // While replies are owed: drains the line until none is, or until none
    // to the last transmit can still be on its way (kLateReplyHoldMs after
    // it) and nothing is waiting or still arriving.
    void awaitLateReplies();
    // The bytes a receive step (of result `stepResult`) left in the buffer.
    size_t delivered(int stepResult) const;
    // One receive step whose bytes are thrown away, as OwedReplies reads
    // them; the one at `stepAt` is made while replies are owed.
    int discardStep();
    int discardStep(LinkClock::TimePoint stepAt);
    void flushRx();
    // Receive steps until nothing more is waiting.
    void drainRx();
    void pause(unsigned milliseconds);

    void noteTake(DeviceTransaction* pTrans);
    void finishServing();
    template <typename Serving>
    void waitWhile(Serving serving);

    static constexpr int kServingNobody = -1;

    NorbProtocolHandler* m_pProtocol;
    NorbProtocolHandler::WorkerLink m_link;
    LinkClock& m_clock;
    std::atomic<bool> m_bStop;
    std::atomic<bool> m_bLinkAbandoned;
    // Replace a pointer to the current transaction: the transaction belongs
    // to its session once handed over, so nothing of it is kept past that.
    std::atomic<bool> m_bInProgress;
    std::atomic<int> m_servedSlave;
    std::atomic<const VELORBaseDevice*> m_servedPayloadSession;
    // Set by dropServedTransactionOf; worker thread only.
    bool m_servedSessionGone;
    // Worker thread only: when the last request that went out whole was sent
    // (its receive began), when a receive step last delivered bytes, and the
    // replies that may still come.
    LinkClock::TimePoint m_lastRequestSent;
    LinkClock::TimePoint m_lastByteAt;
    OwedReplies m_owedReplies;
    // The rest before the current request found a link function missing:
    // it comes before the request's first transmit.
    bool m_restPutOff = false;
    boost::mutex m_servedMutex;
    boost::condition_variable m_servedCondition;
    TransactionQueue::TakeHook m_onTake;
    std::vector<unsigned char> m_gathering;
    // What the gathering lost: bytes dropped from its front (frames that
    // answer no request of ours), and whether bytes past its end were never
    // kept.  Where, counted in bytes gathered, its receive found silence.
    size_t m_droppedFromGathering = 0;
    bool m_gatheringOverflowed = false;
    std::vector<size_t> m_gatheringSilences;
    std::vector<unsigned char> m_stepBuffer;
    std::vector<unsigned char> m_replyData;
    boost::thread::id m_threadId;
    // Held from before the thread starts until the thread that joined it
    // drops it; a thread left running (joinUntil) keeps it for good.  What it
    // does and does not guard against: modulereference.h.
    ModuleReference m_moduleReference;
    boost::shared_ptr<boost::thread> m_pThread;  // last: the thread starts in the constructor
};
