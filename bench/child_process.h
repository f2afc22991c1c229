// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The Kiln authors
#pragma once

// What the benchmarks need of other processes: running a program to its end (another tool to
// compare with, or the benchmark itself in a child mode) or in the background, and a process's
// peak memory, which only a process of its own shows for one operation alone.

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kiln::bench {

// Runs a program to its end; what it prints is thrown away, or given back when asked for.
// A program that cannot start or that fails ends the benchmark: its figures would be wrong;
// with `any_status`, one that ends with a status of its own does not (`grep -c` finding
// nothing ends with 1).
inline void run_program(const std::vector<std::string>& arguments, std::string* output = nullptr,
                        bool any_status = false) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipe_ends[2] = {-1, -1};
    if (output != nullptr) {
        if (::pipe(pipe_ends) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipe_ends[1]);
        char buffer[256];
        for (ssize_t got = 0; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
            output->append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipe_ends[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !any_status)) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
}

// Starts a program in the background with `extra_env` added to this process's environment,
// its standard error thrown away and, where `output` is a descriptor, its standard output
// there; -1 where it cannot start.
inline pid_t spawn_program(const std::vector<std::string>& command,
                           const std::vector<std::string>& extra_env, int output = -1) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The most memory this process has held, from the kernel's own account.
inline long peak_kibibytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// The peak memory of a child that prints its peak_kibibytes() as its output, in MiB.
inline double child_peak_mebibytes(const std::vector<std::string>& arguments) {
    std::string output;
    run_program(arguments, &output);
    return std::strtod(output.c_str(), nullptr) / 1024.0;
}

// This process, and every program it starts, on one core: the last one it may run on.
inline int pin_to_one_core() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int core = 0;
    for (int index = 0; index < CPU_SETSIZE; ++index) {
        if (CPU_ISSET(index, &allowed)) {
            core = index;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);
    return core;
}

} // namespace kiln::bench
