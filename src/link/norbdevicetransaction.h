// One Modbus RTU exchange with one controller: a request that reads a run of
// input registers (0x04) or writes a run of registers (0x10), and the reply
// to it.  Device sessions create and fill transactions, the protocol handler
// numbers and queues them, the worker builds the request, sends it, lets the
// transaction parse what comes back and stores the outcome.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "expectedreply.h"

class VELORBaseDevice;
struct mf_frame;

// Produces the data bytes of a write at the moment its request is built, from
// the register memory of that moment.
class TransactionPayloadBuilder {
public:
    // Register words, high byte first.  No value means the data cannot be
    // made now (for instance the words to merge into are unknown): the write
    // must then not be sent at all rather than go out with made-up bits.
    virtual std::optional<std::vector<unsigned char>> buildPayload() = 0;
    // The session whose register memory buildPayload reads, or null: a write
    // with such a builder must never be built after that session is gone.
    virtual const VELORBaseDevice* session() const { return nullptr; }
    virtual ~TransactionPayloadBuilder() = default;
};

class DeviceTransaction {
public:
    enum TransactionType {
        Read = 0,   // read input registers, function 0x04
        Write = 1,  // write multiple registers, function 0x10
    };

    // Payload bytes a transaction may hold; a reply that announces more data
    // answers no request this plugin builds.
    static constexpr unsigned MAX_PAYLOAD_SIZE = 99;
    // Data bytes that still fit one write request frame (9 bytes of frame
    // around them).
    static constexpr unsigned MAX_WRITE_DATA_SIZE = 246;

    // Nothing is validated; result VELOR_E_FAIL, id 0, time stamp -1,
    // priority 10.
    DeviceTransaction(TransactionType type, unsigned short slave, unsigned short start,
                      unsigned short count);

    // Deletes the payload builder, then every child in index order.
    virtual ~DeviceTransaction();

    // Builds the request frame anew into packetData(), asking the payload
    // builder anew.  Returns 0 when a request was built; otherwise packetData()
    // is empty and nothing must be sent:
    //   VELOR_E_NO_SOURCE   the payload builder could give no payload,
    //   VELOR_E_UNEXPECTED  the write data would not fit one frame.
    virtual unsigned buildPacketData();

    // Parses everything received since the request as one reply and fills
    // `data` with the data bytes of a read reply.  VELOR_E_CRC means "no
    // complete reply to this request yet".  A reply matches its request: a
    // read takes a read reply (function 0x04, or 0x03) of exactly
    // sizeRequested() words; a write takes the echo of function 0x10 with
    // its own start register and register count.  An exception reply answers
    // either.  A complete frame of the other kind or of another size answers
    // another request: it is no reply (VELOR_E_CRC), see leadingStraySize.
    virtual unsigned parsePayloadData(const std::vector<unsigned char>& raw,
                                      std::vector<unsigned char>& data) const;
    // The length of the complete frame at the front of `raw` (as long as its
    // layout says, mf_leading_frame) when it is a reply of the wrong kind or
    // size for this request (a stray, to be dropped so that the gathering
    // can go on behind it); 0 when the front is no such frame.  The slave
    // address is not looked at, as in the parse.
    unsigned leadingStraySize(const std::vector<unsigned char>& raw) const;
    // The reply this request waits for (slave, kind, size; its length is
    // ExpectedReply::size).
    ExpectedReply expectedReply() const;

    // Stamps the time stamp with the current second and the arrival with
    // the next number, then stores a copy of `vec` (at most MAX_PAYLOAD_SIZE
    // bytes; more is a fatal error).
    virtual void setPayloadData(const std::vector<unsigned char>& vec);
    // The order in which replies arrived: every setPayloadData, of any
    // transaction of the process, takes the next number (the worker's store
    // of a reply is the last).  0 before any.  A write whose data is made
    // from words read for it notes latestArrival() when its set is made and
    // builds only on words of replies that arrived after that.
    uint64_t arrival() const { return m_arrival; }
    static uint64_t latestArrival();

    virtual time_t timestamp() const;
    virtual unsigned errorCode() const;
    virtual void setErrorCode(unsigned code);
    virtual void setPriority(unsigned priority);
    virtual unsigned priority() const;
    virtual bool isRead() const;
    virtual bool isResponseExpected() const;

    // The transaction owns the builder from then on; installing another
    // deletes the one installed before.
    virtual void setPayloadBuilder(TransactionPayloadBuilder* builder);

    unsigned getTransactionID() const;
    void setTransactionID(unsigned id);

    unsigned short slaveAddress() const;
    unsigned short address() const;
    unsigned short sizeRequested() const;

    const std::vector<unsigned>& getProperties() const;
    const std::vector<unsigned>& getIncidentalProperties() const;
    // The lists are taken over: a builder that hands its own over copies nothing.
    void setProperties(std::vector<unsigned> ids);
    void setIncidentalProperties(std::vector<unsigned> ids);
    // Primary list first; *incidental is true only for an id found in the
    // incidental list alone.
    bool containsProperty(const unsigned& id, bool* incidental) const;
    // Moves the first incidental occurrence of `id` to the end of the primary
    // list; an id that is not incidental changes nothing.
    void promoteProperty(const unsigned& id);
    // Primary ids followed by incidental ids, repeats kept.
    std::vector<unsigned> getAllProperties() const;

    const std::vector<unsigned char>& packetData() const;
    const std::vector<unsigned char>& payloadData() const;
    unsigned sizeReceived() const;

    unsigned childCount() const;
    // Null when `index` is not below childCount().
    DeviceTransaction* child(unsigned index) const;
    // The transaction owns `child` from then on.
    void addChild(DeviceTransaction* child);
    // The session that the payload builder of the transaction or of one of
    // its children reads from (the first found, the transaction's own
    // first); null when no builder reads a session.
    const VELORBaseDevice* payloadSession() const;

    // Whether an exchange of this tree (the transaction or one of its
    // children) covers a register that an exchange of `other`'s tree covers.
    // Slave addresses are not compared.
    bool sharesRegisterWith(const DeviceTransaction& other) const;
    // The id of the read that must be served before this write because the
    // write's data is made from the words it brings (the read of a
    // read-modify-write); 0 for none.
    unsigned precedingRead() const;
    void setPrecedingRead(unsigned transactionId);
    // Whether this read brings the words that a later write's data is made
    // of, from other registers than the write's own (the second copy that
    // the copy of a generator mode's settings sends into the first): such a
    // read must see every earlier write of its registers, so it raises them
    // when it is queued as a write does (TransactionQueue::
    // enqueueInWriteOrder).  False unless set.
    bool feedsAWrite() const;
    void setFeedsAWrite(bool feeds);
    // The order in which a queue took the transaction in (set by it; 64
    // bits, so that it never wraps as the ids do).
    uint64_t queueOrder() const { return m_queueOrder; }
    void setQueueOrder(uint64_t order) { m_queueOrder = order; }

private:
    DeviceTransaction(const DeviceTransaction&) = delete;
    DeviceTransaction& operator=(const DeviceTransaction&) = delete;

    // A CRC-valid frame judged against this request: the parse result, and
    // whether the frame is complete but answers another request.
    struct ReplyVerdict {
        unsigned result;
        bool stray;
    };
    ReplyVerdict judgeReply(const mf_frame& frame, std::vector<unsigned char>* data) const;

    unsigned m_transactionId;
    unsigned short m_slaveAddress;
    unsigned short m_startRegister;
    unsigned short m_registerCount;
    time_t m_timestamp;
    uint64_t m_arrival = 0;
    uint64_t m_queueOrder = 0;
    unsigned m_errorCode;
    TransactionType m_type;
    TransactionPayloadBuilder* m_pPayloadBuilder;
    std::vector<unsigned> m_properties;
    std::vector<unsigned> m_incidentalProperties;
    std::vector<unsigned char> m_packetData;
    std::vector<unsigned char> m_payloadData;
    unsigned m_priority;
    unsigned m_precedingRead;
    bool m_feedsAWrite;
    std::vector<DeviceTransaction*> m_children;
};
