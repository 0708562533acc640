/*
 * Keeps one process-wide record of the granted bits and of at most one waiting request. A request
 * either gets an operation that is already finished or parks a pending one in the record, and the
 * reply later merges the waiting bits, empties the record and completes that operation. The dialog
 * update only compares the record's waiting bits with the dialog that exists, then creates or
 * destroys it through the installed hooks.
 */
#include "Runtime/Player/UserAuthorization.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/AsyncOperation.h"

namespace
{
// Done once its own request is answered, and for good: a later request that waits must not make it
// look unanswered again (a coroutine yielding it would then wait for a reply that is not its own).
class PendingAuthorizationOperation final : public AsyncOperation
{
public:
    void Answer() { SetFinished(); }
};

// The cast is unchecked: RequestUserAuthorization stores nothing but this type in the record.
PendingAuthorizationOperation* PendingOperation(AsyncOperation* operation)
{
    return static_cast<PendingAuthorizationOperation*>(operation);
}

// An answer known at once.
class AnsweredAuthorizationOperation final : public AsyncOperation
{
public:
    AnsweredAuthorizationOperation() { SetFinished(); }
    bool IsDone() const override { return true; }
};

UserAuthorizationState gAuthorization;
const UserAuthorizationDialogHooks* gDialogHooks = nullptr;

Object* FindDialog()
{
    return gAuthorization.dialog.IsNull() ? nullptr : FindObjectByInstanceID(gAuthorization.dialog.GetInstanceID());
}
} // namespace

UserAuthorizationState& GetUserAuthorizationState()
{
    return gAuthorization;
}

void ResetUserAuthorizationState(int grantedModes)
{
    if (gAuthorization.pendingOperation != nullptr)
    {
        // Marks the dropped operation done, so a script still holding it does not wait forever;
        // unlike a reply, this runs no coroutine callback.
        PendingOperation(gAuthorization.pendingOperation)->Answer();
        gAuthorization.pendingOperation->Release();
    }
    gAuthorization = UserAuthorizationState();
    gAuthorization.grantedModes = grantedModes;
}

AsyncOperation* RequestUserAuthorization(int modes)
{
    // Tested before the granted bits, so while a request waits even a request for granted modes
    // logs the error.
    if (gAuthorization.pendingModes != 0)
    {
        ErrorString("A RequestUserAuthorization is already pending.");
        return new AnsweredAuthorizationOperation();
    }
    // Zero modes also count as granted, so a waiting operation always has nonzero pendingModes.
    if (HasUserAuthorization(modes))
        return new AnsweredAuthorizationOperation();
    gAuthorization.pendingModes = modes;
    auto* operation = new PendingAuthorizationOperation();
    // The record's own reference, beside the caller's; the reply or a reset releases it.
    operation->AddRef();
    gAuthorization.pendingOperation = operation;
    return operation;
}

bool HasUserAuthorization(int modes)
{
    // With only bit 1 granted, asking for 3 gives 1 & 3 = 1, which is not 3, so the answer is
    // false.
    return (gAuthorization.grantedModes & modes) == modes;
}

void ReplyUserAuthorization(bool granted)
{
    if (granted)
        gAuthorization.grantedModes |= gAuthorization.pendingModes;
    // The record is emptied before the callback runs, so a coroutine resumed by it can make a new
    // request without meeting the pending error or having its operation overwritten.
    gAuthorization.pendingModes = 0;
    AsyncOperation* operation = gAuthorization.pendingOperation;
    gAuthorization.pendingOperation = nullptr;
    if (operation != nullptr)
    {
        PendingOperation(operation)->Answer();
        // Runs after Answer, so resumed code sees a finished operation, and before Release, so the
        // record's reference keeps it alive meanwhile.
        operation->InvokeCoroutineCallback();
        operation->Release();
    }
}

void SetUserAuthorizationDialogHooks(const UserAuthorizationDialogHooks* hooks)
{
    gDialogHooks = hooks;
}

Object* UpdateUserAuthorizationDialog()
{
    if (gAuthorization.pendingModes == 0)
    {
        Object* dialog = FindDialog();
        if (dialog != nullptr && gDialogHooks != nullptr && gDialogHooks->destroyDialog != nullptr)
            gDialogHooks->destroyDialog(dialog);
        gAuthorization.dialog = PPtr<Object>();
        return nullptr;
    }
    if (gDialogHooks == nullptr || gDialogHooks->createDialog == nullptr || gDialogHooks->findDialogComponent == nullptr)
        return nullptr;
    Object* dialog = FindDialog();
    if (dialog == nullptr)
    {
        // If creation gives null, the next call tries again.
        dialog = gDialogHooks->createDialog();
        gAuthorization.dialog = dialog;
    }
    return dialog != nullptr ? gDialogHooks->findDialogComponent(dialog) : nullptr;
}
