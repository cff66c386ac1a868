/* The installed velt-cli on Linux: a small static program in front of the real one.
 *
 * The real program links Qt and some twenty other shared libraries; until the dynamic
 * loader has mapped and relocated them, none of its code runs, and a SIGINT or SIGTERM
 * in those milliseconds ends it by the signal (143) instead of as an interrupt (130).
 * This program needs no loader: its first instructions block both signals, and the
 * blocked mask survives execve. The real program installs its handlers and unblocks
 * them before anything else, so a signal sent meanwhile waits and then arrives there.
 *
 * The real program is found relative to this file's own location (never through PATH
 * or the environment); arguments and environment are passed on unchanged. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#ifndef VELT_CLI_PROGRAM
#error "VELT_CLI_PROGRAM: the real program's path relative to this program's folder"
#endif

/* Bits 1 << (signal - 1), as the kernel's signal set holds them. */
#define VELT_INTERRUPT_MASK ((1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1)))

#if defined(__x86_64__) || defined(__aarch64__)
/* The entry point, ahead of the C library's own start-up: on a virtual machine that
 * alone took long enough for nearly every SIGTERM sent right after the exec to end the
 * process. One system call, then the library's _start with the registers the kernel gave. */
const unsigned long velt_interrupt_mask = VELT_INTERRUPT_MASK;
#if defined(__x86_64__)
__asm__(".text\n"
        ".globl velt_entry\n"
        ".type velt_entry, @function\n"
        "velt_entry:\n"
        "  mov %rdx, %r12\n"                        /* the loader's exit hook, for _start */
        "  mov $14, %eax\n"                         /* rt_sigprocmask */
        "  xor %edi, %edi\n"                        /* SIG_BLOCK */
        "  lea velt_interrupt_mask(%rip), %rsi\n"
        "  xor %edx, %edx\n"
        "  mov $8, %r10d\n"                         /* the kernel's signal set size */
        "  syscall\n"
        "  mov %r12, %rdx\n"
        "  jmp _start\n"
        ".size velt_entry, . - velt_entry\n");
#else
__asm__(".text\n"
        ".globl velt_entry\n"
        ".type velt_entry, %function\n"
        "velt_entry:\n"
        "  mov x19, x0\n"                           /* the loader's exit hook, for _start */
        "  mov x8, #135\n"                          /* rt_sigprocmask */
        "  mov x0, #0\n"                            /* SIG_BLOCK */
        "  adrp x1, velt_interrupt_mask\n"
        "  add x1, x1, :lo12:velt_interrupt_mask\n"
        "  mov x2, #0\n"
        "  mov x3, #8\n"                            /* the kernel's signal set size */
        "  svc #0\n"
        "  mov x0, x19\n"
        "  b _start\n"
        ".size velt_entry, . - velt_entry\n");
#endif
#define VELT_HAS_ENTRY 1
#endif

/* On other processors as the first initializer (and again after the entry point's block,
 * which changes nothing). */
static void block_interrupts(int argc, char** argv, char** envp) {
    (void)argc;
    (void)argv;
    (void)envp;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, NULL);
}
__attribute__((section(".preinit_array"), used)) static void (*const velt_block_first)(int, char**, char**) =
    block_interrupts;

int main(int argc, char** argv) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || (size_t)length >= sizeof path) {
        fprintf(stderr, "velt-cli: cannot find its own program file (/proc/self/exe): %s\n",
                length < 0 ? strerror(errno) : "path too long");
        return 127;
    }
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    const size_t folder = slash ? (size_t)(slash - path) + 1 : 0;
    const size_t relative = sizeof VELT_CLI_PROGRAM;  /* with its terminating zero */
    if (folder + relative > sizeof path) {
        fprintf(stderr, "velt-cli: the program's path is too long: %s\n", path);
        return 127;
    }
    memcpy(path + folder, VELT_CLI_PROGRAM, relative);

    /* A caller may start us without even a program name; the real one expects one. */
    static char name[] = "velt-cli";
    char* unnamed[] = {name, NULL};
    execve(path, argc > 0 ? argv : unnamed, environ);
    const int error = errno;
    fprintf(stderr, "velt-cli: cannot start %s: %s\n", path, strerror(error));
    return error == ENOENT ? 127 : 126;
}
