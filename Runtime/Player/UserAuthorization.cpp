#include "Runtime/Player/UserAuthorization.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/AsyncOperation.h"

namespace
{
// Done once no request waits any more.
class PendingAuthorizationOperation final : public AsyncOperation
{
public:
    bool IsDone() const override { return GetUserAuthorizationState().pendingModes == 0; }
    float GetProgress() const override { return IsDone() ? 1.0f : 0.0f; }
};

// An answer known at once.
class AnsweredAuthorizationOperation final : public AsyncOperation
{
public:
    AnsweredAuthorizationOperation() { SetFinished(); }
    bool IsDone() const override { return true; }
};

UserAuthorizationState gState;
const UserAuthorizationDialogHooks* gDialogHooks = nullptr;

Object* FindDialog()
{
    return gState.dialog.IsNull() ? nullptr : FindObjectByInstanceID(gState.dialog.GetInstanceID());
}
} // namespace

UserAuthorizationState& GetUserAuthorizationState()
{
    return gState;
}

void ResetUserAuthorizationState(int grantedModes)
{
    if (gState.pendingOperation != nullptr)
        gState.pendingOperation->Release();
    gState = UserAuthorizationState();
    gState.grantedModes = grantedModes;
}

AsyncOperation* RequestUserAuthorization(int modes)
{
    if (gState.pendingModes != 0)
    {
        ErrorString("A RequestUserAuthorization is already pending.");
        return new AnsweredAuthorizationOperation();
    }
    if (HasUserAuthorization(modes))
        return new AnsweredAuthorizationOperation();
    gState.pendingModes = modes;
    AsyncOperation* operation = new PendingAuthorizationOperation();
    operation->AddRef();
    gState.pendingOperation = operation;
    return operation;
}

bool HasUserAuthorization(int modes)
{
    return (gState.grantedModes & modes) == modes;
}

void ReplyUserAuthorization(bool granted)
{
    if (granted)
        gState.grantedModes |= gState.pendingModes;
    gState.pendingModes = 0;
    AsyncOperation* operation = gState.pendingOperation;
    gState.pendingOperation = nullptr;
    if (operation != nullptr)
    {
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
    if (gState.pendingModes == 0)
    {
        Object* dialog = FindDialog();
        if (dialog != nullptr && gDialogHooks != nullptr && gDialogHooks->destroyDialog != nullptr)
            gDialogHooks->destroyDialog(dialog);
        gState.dialog = PPtr<Object>();
        return nullptr;
    }
    if (gDialogHooks == nullptr || gDialogHooks->createDialog == nullptr || gDialogHooks->findDialogComponent == nullptr)
        return nullptr;
    Object* dialog = FindDialog();
    if (dialog == nullptr)
    {
        dialog = gDialogHooks->createDialog();
        gState.dialog = dialog;
    }
    return dialog != nullptr ? gDialogHooks->findDialogComponent(dialog) : nullptr;
}
