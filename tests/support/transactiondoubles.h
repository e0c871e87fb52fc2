// Test doubles around DeviceTransaction: a payload builder that plays back a
// script of payloads, and a transaction that notes its own deletion.  Both
// can write into one shared log, so tests see the order of deletions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norbdevicetransaction.h"

class ScriptedPayloadBuilder : public TransactionPayloadBuilder {
public:
    using Payload = std::optional<std::vector<unsigned char>>;

    // Each call of buildPayload() gives the next entry of `script`; the last
    // one repeats.  An empty script gives "no payload" every time.
    explicit ScriptedPayloadBuilder(std::vector<Payload> script, std::vector<std::string>* log = nullptr,
                                    std::string name = "builder");
    ~ScriptedPayloadBuilder() override;

    Payload buildPayload() override;
    unsigned calls() const { return m_calls; }

private:
    std::vector<Payload> m_script;
    std::vector<std::string>* m_log;
    std::string m_name;
    unsigned m_calls = 0;
};

class TrackedTransaction : public DeviceTransaction {
public:
    TrackedTransaction(std::vector<std::string>* log, std::string name,
                       TransactionType type = Read, unsigned short slave = 1,
                       unsigned short start = 0x3000, unsigned short count = 1);
    ~TrackedTransaction() override;

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};
