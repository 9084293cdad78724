/* A spawn written the usual way, in an object bound lazily: its child calls
 * dup2 and execve through PLT entries that the parent never resolved, so each
 * child runs the dynamic linker's resolver first. */
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int bench_lazy_spawn(char *const argv[], int out_fd) {
  int status = 0;
  pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    dup2(out_fd, 1);
    execve(argv[0], argv, environ);
    _exit(127);
  }
  return waitpid(pid, &status, 0) == pid ? 0 : -1;
}
