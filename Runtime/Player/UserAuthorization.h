#pragma once

#include "Runtime/Objects/ObjectReferences.h"

class AsyncOperation;
class Object;

// Scripts ask the user before they use the webcam or the microphone. One process-wide record keeps
// what is granted and which request waits for an answer; while one waits, a hidden game object with
// the "UserAuthorizationDialog" script shows the question.

enum UserAuthorizationMode
{
    kUserAuthorizationWebCam = 1,
    kUserAuthorizationMicrophone = 2,
};

// The standalone player starts with both kinds of access granted, so its requests are answered at
// once and no dialog is shown.
inline constexpr int kStandaloneGrantedUserAuthorization = kUserAuthorizationWebCam | kUserAuthorizationMicrophone;

struct UserAuthorizationState
{
    int grantedModes = kStandaloneGrantedUserAuthorization;
    // 0 when no request waits.
    int pendingModes = 0;
    // The waiting request's operation, held with one reference of its own.
    AsyncOperation* pendingOperation = nullptr;
    PPtr<Object> dialog;
};

UserAuthorizationState& GetUserAuthorizationState();
// Drops a waiting request (its reference) and starts over with the granted bits given (tests).
void ResetUserAuthorizationState(int grantedModes = kStandaloneGrantedUserAuthorization);

// The operation the script waits for; the caller owns one reference. A request while another waits
// logs an error and answers an operation that is already done, as does a request for modes that are
// all granted.
AsyncOperation* RequestUserAuthorization(int modes);
// Every bit of modes is granted.
bool HasUserAuthorization(int modes);
// The user's answer: a grant adds the waiting bits; either way the request ends and its operation
// completes.
void ReplyUserAuthorization(bool granted);

// How the dialog object is made and removed; the scene layer installs these.
struct UserAuthorizationDialogHooks
{
    // A hidden game object (hide flags 1) with an empty name, a Transform and the
    // "UserAuthorizationDialog" script component.
    Object* (*createDialog)();
    // Destroys the dialog game object at once.
    void (*destroyDialog)(Object* dialog);
    // The dialog's script component (class MonoBehaviour), or null.
    Object* (*findDialogComponent)(Object* dialog);
};
void SetUserAuthorizationDialogHooks(const UserAuthorizationDialogHooks* hooks);

// Called by the immediate-mode GUI: without a waiting request an existing dialog is destroyed and the
// answer is null; with one the dialog is made when missing and its script component is the answer.
Object* UpdateUserAuthorizationDialog();
