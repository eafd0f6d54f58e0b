/* The six PAM service entry points. Only the session pair does real work; the module
 * keeps no state between calls, writes no log and starts no threads. */
#include <security/pam_modules.h>
#include <stddef.h>

#include "pam-session-hook/hook.h"

/* Used when authentication finds no user name, so that later stacks have one. */
static const char kDefaultUser[] = "nobody";

/* Supplies a default user; checks no credential of any kind. */
int pam_sm_authenticate(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)flags;
  (void)argc;
  (void)argv;
  const char* user = NULL;
  int status = pam_get_user(pamh, &user, NULL);
  if (status != PAM_SUCCESS) return status;
  if (user != NULL && user[0] != '\0') return PAM_SUCCESS;
  return pam_set_item(pamh, PAM_USER, kDefaultUser) == PAM_SUCCESS ? PAM_SUCCESS : PAM_USER_UNKNOWN;
}

int pam_sm_setcred(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)pamh;
  (void)flags;
  (void)argc;
  (void)argv;
  return PAM_SUCCESS;
}

int pam_sm_acct_mgmt(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)pamh;
  (void)flags;
  (void)argc;
  (void)argv;
  return PAM_SUCCESS;
}

int pam_sm_chauthtok(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)pamh;
  (void)flags;
  (void)argc;
  (void)argv;
  return PAM_SUCCESS;
}

int pam_sm_open_session(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)flags;
  return kv_run_hook(pamh, argc, argv, "open");
}

int pam_sm_close_session(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)flags;
  return kv_run_hook(pamh, argc, argv, "close");
}
