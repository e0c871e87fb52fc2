/*
 * Plays back payloads by counting calls, and notes deletions as "delete " plus the name from the
 * destructors. The log is borrowed and may be null; otherwise it must outlive the doubles.
 */
#include "transactiondoubles.h"

#include <utility>

ScriptedPayloadBuilder::ScriptedPayloadBuilder(std::vector<Payload> script, std::vector<std::string>* log,
                                               std::string name)
    : m_script(std::move(script)), m_log(log), m_name(std::move(name))
{
}

ScriptedPayloadBuilder::~ScriptedPayloadBuilder()
{
    if (m_log != nullptr)
        m_log->push_back("delete " + m_name);
}

ScriptedPayloadBuilder::Payload ScriptedPayloadBuilder::buildPayload()
{
    const unsigned index = m_calls++;
    if (m_script.empty())
        return std::nullopt;
    // Past the end the index stays on the last entry: with two entries, the first three calls give
    // entries 0, 1 and 1.
    return m_script[index < m_script.size() ? index : m_script.size() - 1];
}

TrackedTransaction::TrackedTransaction(std::vector<std::string>* log, std::string name, TransactionType type,
                                       unsigned short slave, unsigned short start, unsigned short count)
    : DeviceTransaction(type, slave, start, count), m_log(log), m_name(std::move(name))
{
}

TrackedTransaction::~TrackedTransaction()
{
    if (m_log != nullptr)
        m_log->push_back("delete " + m_name);
}
