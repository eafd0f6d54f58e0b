#include "pam-session-hook/hook.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

static int hook_configured(int argc, const char** argv) {
  return argc > 0 && argv != NULL && argv[0] != NULL && argv[0][0] != '\0';
}

/* The module arguments, the event word, the user name and the closing null. Built
 * before fork so that the child has nothing left to do but exec. The strings stay
 * owned by PAM; only the vector itself is ours to free. */
static char** new_hook_argv(int argc, const char** argv, const char* event, const char* user) {
  char** vector = calloc((size_t)argc + 3, sizeof *vector);
  if (vector == NULL) return NULL;
  for (int i = 0; i < argc; ++i) vector[i] = (char*)argv[i];
  vector[argc] = (char*)event;
  vector[argc + 1] = (char*)user;
  return vector;
}

static int wait_for_hook(pid_t child) {
  int status = 0;
  for (;;) {
    pid_t ended = waitpid(child, &status, 0);
    if (ended == child) break;
    if (ended == -1 && errno == EINTR) continue;
    return PAM_SESSION_ERR;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? PAM_SUCCESS : PAM_SESSION_ERR;
}

int kv_run_hook(pam_handle_t* pamh, int argc, const char** argv, const char* event) {
  const char* user = NULL;
  if (pam_get_user(pamh, &user, NULL) != PAM_SUCCESS || user == NULL || user[0] == '\0') {
    return PAM_USER_UNKNOWN;
  }
  if (!hook_configured(argc, argv)) return PAM_SUCCESS;

  char** hook_argv = new_hook_argv(argc, argv, event, user);
  if (hook_argv == NULL) return PAM_BUF_ERR;

  pid_t child = fork();
  if (child == 0) {
    /* No shell: the user name is one argument and is never interpreted. _exit, so
     * that none of the caller's clean-up handlers or buffered output runs twice. */
    execvp(hook_argv[0], hook_argv);
    _exit(127);
  }
  free(hook_argv);
  if (child < 0) return PAM_SESSION_ERR;
  return wait_for_hook(child);
}
