// A protocol handler that lets tests reach what the host never sees: the id
// counter and the worker.
#pragma once

#include "norbprotocolhandler.h"
#include "norbprotocolqueueprocessor.h"

class HandlerProbe : public NorbProtocolHandler {
public:
    using NorbProtocolHandler::NorbProtocolHandler;
    using NorbProtocolHandler::presetNextTransactionID;
    using NorbProtocolHandler::queueProcessor;
};
