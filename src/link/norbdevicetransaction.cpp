#include "norbdevicetransaction.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "fatalassert.h"
#include "modbusframe.h"
#include "velorresultcodes.h"

namespace {

// A CRC-valid gathering shorter than its layout is not a reply: its fields
// would have to be read out of the CRC or beyond the frame.
constexpr unsigned MIN_FUNCTION_REPLY = 4;  // address, function, CRC

constexpr unsigned DEFAULT_PRIORITY = 10;

// 64 bits: a thousand replies a second would take half a billion years.
std::atomic<uint64_t> g_latestArrival{0};

unsigned exceptionResult(unsigned char exceptionCode)
{
    switch (exceptionCode) {
    case 1:  // illegal function
        return VELOR_E_NOT_AVAILABLE;
    case 2:  // illegal data address
    case 3:  // illegal data value
        return VELOR_E_OUT_OF_RANGE;
    case 6:  // slave device busy
        return VELOR_E_PENDING;
    default:
        return VELOR_E_UNEXPECTED;
    }
}

// Received bytes as a frame record; `size` is at most MF_MAX_FRAME_SIZE.
void loadFrame(mf_frame& frame, const unsigned char* bytes, unsigned size)
{
    mf_reset(&frame);
    if (size > 0)
        std::memcpy(mf_frame_ptr(&frame), bytes, size);
    mf_increase_frame_size(&frame, size);
}

}  // namespace

DeviceTransaction::DeviceTransaction(TransactionType type, unsigned short slave,
                                     unsigned short start, unsigned short count)
    : m_transactionId(0),
      m_slaveAddress(slave),
      m_startRegister(start),
      m_registerCount(count),
      m_timestamp(static_cast<time_t>(-1)),
      m_errorCode(VELOR_E_FAIL),
      m_type(type),
      m_pPayloadBuilder(nullptr),
      m_priority(DEFAULT_PRIORITY),
      m_precedingRead(0),
      m_feedsAWrite(false)
{
}

DeviceTransaction::~DeviceTransaction()
{
    delete m_pPayloadBuilder;
    for (DeviceTransaction* child : m_children)
        delete child;
}

unsigned DeviceTransaction::buildPacketData()
{
    m_packetData.clear();
    const unsigned char functionCode =
        m_type == Read ? MF_FC_READ_INPUT_REGISTERS : MF_FC_WRITE_MULTIPLE_REGISTERS;

    // The data is settled before the frame is touched, so that a write which
    // cannot be sent leaves no request behind.
    std::vector<unsigned char> data;
    if (functionCode == MF_FC_WRITE_MULTIPLE_REGISTERS) {
        if (m_pPayloadBuilder != nullptr) {
            std::optional<std::vector<unsigned char>> built = m_pPayloadBuilder->buildPayload();
            if (!built)
                return VELOR_E_NO_SOURCE;
            data = std::move(*built);
        } else {
            data = m_payloadData;
        }
        // A longer write would not fit one frame, and its byte count field
        // would be sent truncated.
        if (data.size() > MAX_WRITE_DATA_SIZE)
            return VELOR_E_UNEXPECTED;
    }

    mf_frame frame;
    mf_reset(&frame);
    mf_set_address(&frame, static_cast<unsigned char>(m_slaveAddress & 0xFFu));
    mf_set_functioncode(&frame, functionCode);
    unsigned char* position = mf_push_word(&frame, nullptr, m_startRegister);
    position = mf_push_word(&frame, position, m_registerCount);
    if (functionCode == MF_FC_WRITE_MULTIPLE_REGISTERS) {
        position = mf_push_byte(&frame, position, static_cast<unsigned char>(data.size() & 0xFFu));
        for (unsigned char byte : data)
            position = mf_push_byte(&frame, position, byte);
    }
    mf_append_crc(&frame);

    m_packetData.assign(mf_frame_ptr(&frame), mf_frame_ptr(&frame) + mf_frame_size(&frame));
    return VELOR_S_OK;
}

unsigned DeviceTransaction::parsePayloadData(const std::vector<unsigned char>& raw,
                                             std::vector<unsigned char>& data) const
{
    data.clear();

    // No reply is longer than a frame; a longer gathering holds line noise or
    // several frames and must not be copied into the frame record.
    if (raw.size() > MF_MAX_FRAME_SIZE)
        return VELOR_E_CRC;

    mf_frame frame;
    loadFrame(frame, raw.data(), static_cast<unsigned>(raw.size()));

    if (!mf_check_crc(&frame))
        return VELOR_E_CRC;

    // The slave address is not compared here: frames of other slave
    // addresses are the worker's to drop before they reach the parse.  A
    // complete frame of another kind or size than this request's reply is
    // no reply either: the gathering goes on.
    const ReplyVerdict verdict = judgeReply(frame, &data);
    return verdict.stray ? VELOR_E_CRC : verdict.result;
}

unsigned DeviceTransaction::leadingStraySize(const std::vector<unsigned char>& raw) const
{
    const unsigned available = static_cast<unsigned>(std::min<size_t>(raw.size(), MF_MAX_FRAME_SIZE));
    const unsigned size = mf_leading_frame_size(raw.data(), available);
    if (size == 0)
        return 0;
    mf_frame frame;
    loadFrame(frame, raw.data(), size);
    return judgeReply(frame, nullptr).stray ? size : 0;
}

ExpectedReply DeviceTransaction::expectedReply() const
{
    ExpectedReply reply;
    reply.slave = static_cast<unsigned char>(m_slaveAddress & 0xFFu);
    reply.read = isRead();
    reply.start = m_startRegister;
    reply.count = m_registerCount;
    return reply;
}

DeviceTransaction::ReplyVerdict DeviceTransaction::judgeReply(const mf_frame& frame,
                                                             std::vector<unsigned char>* data) const
{
    // Each layout is judged only once the frame holds all of it: the front
    // of a reply still arriving may match a CRC by chance, and it must never
    // be taken for a frame of another kind.
    const unsigned size = mf_frame_size(&frame);
    if (size < MIN_FUNCTION_REPLY)
        return {VELOR_E_CRC, false};
    const unsigned char functionCode = mf_functioncode(&frame);
    const unsigned char* cursor = nullptr;

    // An exception reply answers whatever was asked.
    if (functionCode & MF_FC_EXCEPTION_BIT) {
        if (size < MF_EXCEPTION_REPLY_SIZE)
            return {VELOR_E_CRC, false};
        return {exceptionResult(mf_get_next_byte(&frame, &cursor)), false};
    }

    if (functionCode == MF_FC_READ_HOLDING_REGISTERS || functionCode == MF_FC_READ_INPUT_REGISTERS) {
        if (size < MF_READ_REPLY_SIZE)
            return {VELOR_E_CRC, false};
        const unsigned byteCount = mf_get_next_byte(&frame, &cursor);
        // A count beyond the bytes before the CRC is a CRC match by chance on
        // a reply still arriving (or on noise): keep gathering.
        if (byteCount > size - MF_READ_REPLY_SIZE)
            return {VELOR_E_CRC, false};
        // A read reply answers a read of exactly its size: one of another
        // size belongs to another request, and its words would be stored
        // under the wrong registers.
        if (!expectedReply().sameKindAndSize(frame.bytes))
            return {VELOR_E_CRC, true};
        if (byteCount > MAX_PAYLOAD_SIZE)
            return {VELOR_E_BAD_RESPONSE, false};
        if (data != nullptr)
            data->assign(cursor, cursor + byteCount);
        return {VELOR_S_OK, false};
    }

    if (functionCode == MF_FC_WRITE_MULTIPLE_REGISTERS) {
        if (size < MF_WRITE_ECHO_SIZE)
            return {VELOR_E_CRC, false};
        // Only the echo of this very write confirms it.
        if (!expectedReply().sameKindAndSize(frame.bytes))
            return {VELOR_E_CRC, true};
        return {VELOR_S_OK, false};
    }

    return {VELOR_E_BAD_RESPONSE, false};
}

void DeviceTransaction::setPayloadData(const std::vector<unsigned char>& vec)
{
    ZUNT_ASSERT(vec.size() <= MAX_PAYLOAD_SIZE);
    m_timestamp = std::time(nullptr);
    m_arrival = ++g_latestArrival;
    m_payloadData = vec;
}

uint64_t DeviceTransaction::latestArrival()
{
    return g_latestArrival.load();
}

time_t DeviceTransaction::timestamp() const { return m_timestamp; }

unsigned DeviceTransaction::errorCode() const { return m_errorCode; }

void DeviceTransaction::setErrorCode(unsigned code) { m_errorCode = code; }

void DeviceTransaction::setPriority(unsigned priority) { m_priority = priority; }

unsigned DeviceTransaction::priority() const { return m_priority; }

bool DeviceTransaction::isRead() const { return m_type != Write; }

bool DeviceTransaction::isResponseExpected() const { return true; }

void DeviceTransaction::setPayloadBuilder(TransactionPayloadBuilder* builder)
{
    if (builder == m_pPayloadBuilder)
        return;
    delete m_pPayloadBuilder;
    m_pPayloadBuilder = builder;
}

const VELORBaseDevice* DeviceTransaction::payloadSession() const
{
    if (m_pPayloadBuilder != nullptr && m_pPayloadBuilder->session() != nullptr)
        return m_pPayloadBuilder->session();
    for (const DeviceTransaction* child : m_children)
        if (const VELORBaseDevice* session = child->payloadSession())
            return session;
    return nullptr;
}

namespace {
// Whether the runs of `count` registers from `a` and from `b` overlap;
// counted in 32 bits, so that a run up to register 0xFFFF does not wrap.
bool runsOverlap(unsigned a, unsigned aCount, unsigned b, unsigned bCount)
{
    return a < b + bCount && b < a + aCount;
}
}  // namespace

bool DeviceTransaction::sharesRegisterWith(const DeviceTransaction& other) const
{
    for (unsigned i = 0; i <= childCount(); ++i) {
        const DeviceTransaction& mine = i < childCount() ? *m_children[i] : *this;
        for (unsigned j = 0; j <= other.childCount(); ++j) {
            const DeviceTransaction& theirs = j < other.childCount() ? *other.m_children[j] : other;
            if (runsOverlap(mine.m_startRegister, mine.m_registerCount, theirs.m_startRegister,
                            theirs.m_registerCount))
                return true;
        }
    }
    return false;
}

unsigned DeviceTransaction::precedingRead() const { return m_precedingRead; }

void DeviceTransaction::setPrecedingRead(unsigned transactionId) { m_precedingRead = transactionId; }

bool DeviceTransaction::feedsAWrite() const { return m_feedsAWrite; }

void DeviceTransaction::setFeedsAWrite(bool feeds) { m_feedsAWrite = feeds; }

unsigned DeviceTransaction::getTransactionID() const { return m_transactionId; }

void DeviceTransaction::setTransactionID(unsigned id) { m_transactionId = id; }

unsigned short DeviceTransaction::slaveAddress() const { return m_slaveAddress; }

unsigned short DeviceTransaction::address() const { return m_startRegister; }

unsigned short DeviceTransaction::sizeRequested() const { return m_registerCount; }

const std::vector<unsigned>& DeviceTransaction::getProperties() const { return m_properties; }

const std::vector<unsigned>& DeviceTransaction::getIncidentalProperties() const
{
    return m_incidentalProperties;
}

void DeviceTransaction::setProperties(std::vector<unsigned> ids) { m_properties = std::move(ids); }

void DeviceTransaction::setIncidentalProperties(std::vector<unsigned> ids)
{
    m_incidentalProperties = std::move(ids);
}

bool DeviceTransaction::containsProperty(const unsigned& id, bool* incidental) const
{
    const bool primary = std::find(m_properties.begin(), m_properties.end(), id) != m_properties.end();
    const bool onlyIncidental =
        !primary && std::find(m_incidentalProperties.begin(), m_incidentalProperties.end(), id) !=
                        m_incidentalProperties.end();
    if (incidental != nullptr)
        *incidental = onlyIncidental;
    return primary || onlyIncidental;
}

void DeviceTransaction::promoteProperty(const unsigned& id)
{
    auto found = std::find(m_incidentalProperties.begin(), m_incidentalProperties.end(), id);
    if (found == m_incidentalProperties.end())
        return;
    // Copy first: `id` may refer into the list being changed.
    const unsigned promoted = id;
    m_incidentalProperties.erase(found);
    m_properties.push_back(promoted);
}

std::vector<unsigned> DeviceTransaction::getAllProperties() const
{
    std::vector<unsigned> all;
    all.reserve(m_properties.size() + m_incidentalProperties.size());
    all.insert(all.end(), m_properties.begin(), m_properties.end());
    all.insert(all.end(), m_incidentalProperties.begin(), m_incidentalProperties.end());
    return all;
}

const std::vector<unsigned char>& DeviceTransaction::packetData() const { return m_packetData; }

const std::vector<unsigned char>& DeviceTransaction::payloadData() const { return m_payloadData; }

unsigned DeviceTransaction::sizeReceived() const
{
    return static_cast<unsigned>(m_payloadData.size());
}

unsigned DeviceTransaction::childCount() const { return static_cast<unsigned>(m_children.size()); }

DeviceTransaction* DeviceTransaction::child(unsigned index) const
{
    return index < m_children.size() ? m_children[index] : nullptr;
}

void DeviceTransaction::addChild(DeviceTransaction* child)
{
    // Children form one level and each is deleted once, by its parent.
    ZUNT_ASSERT(child != nullptr && child != this);
    m_children.push_back(child);
}
