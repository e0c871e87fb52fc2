// A protocol handler that lets tests reach what the host never sees: the id
// counter, the worker, the pending queue and the deletes waiting for the
// worker.
#pragma once

#include "norbprotocolhandler.h"
#include "norbprotocolqueueprocessor.h"

class HandlerProbe : public NorbProtocolHandler {
public:
    using NorbProtocolHandler::NorbProtocolHandler;
    using NorbProtocolHandler::presetNextTransactionID;
    using NorbProtocolHandler::queueProcessor;
    using NorbProtocolHandler::pendingQueue;
    using NorbProtocolHandler::deletesWaitingForProcessing;
};
