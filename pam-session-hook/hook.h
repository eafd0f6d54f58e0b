#ifndef KOLVARINE_PAM_SESSION_HOOK_HOOK_H_
#define KOLVARINE_PAM_SESSION_HOOK_HOOK_H_

#include <security/pam_modules.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the hook program named by the module arguments, with the module arguments,
 * then EVENT ("open" or "close"), then the session's user name as its argument
 * vector, and waits for it to end. Returns a PAM status:
 *   PAM_USER_UNKNOWN  no user name, or an empty one (checked before anything else);
 *   PAM_SUCCESS       no hook configured, or the hook exited normally with status 0;
 *   PAM_BUF_ERR       the argument vector could not be allocated;
 *   PAM_SESSION_ERR   fork or wait failed, or the hook failed, could not be run or
 *                     was killed. */
int kv_run_hook(pam_handle_t* pamh, int argc, const char** argv, const char* event);

#ifdef __cplusplus
}
#endif

#endif /* KOLVARINE_PAM_SESSION_HOOK_HOOK_H_ */
