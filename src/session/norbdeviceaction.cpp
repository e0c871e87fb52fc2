// The write actions' code and command.  An action is run by writing its code
// to the action register and then the command to the command register; the
// controller runs whatever code the action register holds when the command
// arrives.  So the two go to the handler as one tree: the command's write the
// parent, the code's write its child.  The worker sends the children first
// and skips the parent after a failed child, so the command never runs a code
// that was not written (perhaps one of the guarded actions), and both carry
// the failure.
#include "norbdevice.h"

#include <memory>
#include <utility>
#include <vector>

#include <boost/thread/lock_guard.hpp>

#include "fatalassert.h"
#include "norbdevicetransaction.h"
#include "norbwritefilters.h"
#include "transactiontree.h"
#include "velorresultcodes.h"

unsigned int NorbDevice::writeActionCommand(unsigned char code)
{
    boost::lock_guard<SessionGuard> lock(m_guard);
    // Each write is built as a set of its property builds it (the checks,
    // the invalidations, the code's read-back), but held back: nothing is
    // queued unless both are there.
    std::vector<HeldTransaction> held;
    VelorVariant codeValue = {};
    kzw_set_uint8(&codeValue, code);
    unsigned int r = writePropertyValue(PROP_ActionCode, ASP_Value, &codeValue, GSDP_URGENT, &held);
    if (VELOR_FAILED(r))
        return r;
    const size_t codeItems = held.size();
    VelorVariant commandValue = {};
    kzw_set_uint8(&commandValue, COMMAND_RunAction);
    r = writePropertyValue(PROP_Command, ASP_Value, &commandValue, GSDP_URGENT, &held);
    if (VELOR_FAILED(r))
        return r;

    // A merge in a tree would find no word read for it: both registers are
    // written whole.
    std::vector<std::unique_ptr<DeviceTransaction>> writes;
    std::vector<HeldTransaction> readBacks;
    size_t codeWrites = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i].readBack) {
            readBacks.push_back(std::move(held[i]));
            continue;
        }
        ZUNT_ASSERT(!held[i].transaction->isRead());
        codeWrites += i < codeItems ? 1 : 0;
        writes.push_back(std::move(held[i].transaction));
    }
    // Without a write of each register there is no action to run.
    if (codeWrites == 0 || codeWrites == writes.size())
        return VELOR_E_ACCESS_DENIED;
    // The command's write last, every write before it its prerequisite.
    std::unique_ptr<DeviceTransaction> command = std::move(writes.back());
    writes.pop_back();
    std::unique_ptr<DeviceTransaction> tree = chainedTree(std::move(writes), std::move(command));

    NorbProtocolHandler* pProtocol = protocol();
    if (pProtocol == nullptr)
        return VELOR_E_NOT_INITIALIZED;
    queueTransaction(pProtocol, tree.release(), true);
    for (HeldTransaction& h : readBacks) {
        // Asked anew: the guard was let go while queueing.
        pProtocol = protocol();
        if (pProtocol == nullptr)
            return VELOR_E_NOT_INITIALIZED;
        queueTransaction(pProtocol, h.transaction.release(), h.urgent);
    }
    return VELOR_S_OK;
}
