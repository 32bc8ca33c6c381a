#!/usr/bin/env python3
"""Checks what workflow/tests/check_slurm.sh left in its directory DIR while
its Slurm daemons still run: that every korvex run of the example was a
Slurm job that completed with the CPUs, memory and time the workflow asked
for (sacct, and scontrol for the controller's own view), that the memory is
the program's estimate for the job's whole command line, that each run wrote
its record during its job, and that the recommended variant's jobs ran the
README's line.

Usage: check_slurm.py DIR CONFIG. Prints the jobs' sacct lines, one line per
check and "slurm: N passed, N failed"; exit status 1 when any check failed.
"""

import datetime
import math
import os
import re
import shlex
import subprocess
import sys

import yaml

from check_results import (expect, run_checks, expected_runtime, option_pairs, read_record,
                           readme_recommended_line, run_files, settings_of)

SACCT_FIELDS = ["JobID", "JobName", "State", "ExitCode", "AllocCPUS", "ReqMem", "TimelimitRaw",
                "Start", "End"]


def submitted_jobs(log_path):
    """The korvex_run jobs Snakemake submitted: {(setting, replicate): [(slurm
    job id, threads, {resource: value}, argv), ...]} in submission order."""
    with open(log_path, encoding="utf-8") as f:
        text = f.read()
    slurm_id = dict(re.findall(r"^Job ([0-9]+) has been submitted with SLURM jobid ([0-9]+)",
                               text, re.M))
    jobs = {}
    for block, command in re.findall(r"^rule korvex_run:\n(.*?)\n\n(.*?)\n", text, re.M | re.S):
        jobid = re.search(r"^\s+jobid: ([0-9]+)", block, re.M).group(1)
        wildcards = dict(re.findall(r"(\w+)=([^,\s]+)", re.search(r"wildcards: (.*)", block).group(1)))
        resources = dict(re.findall(r"(\w+)=([^,\s]+)", re.search(r"resources: (.*)", block).group(1)))
        threads = re.search(r"^\s+threads: ([0-9]+)", block, re.M)
        key = (wildcards["setting"], int(wildcards["replicate"]))
        jobs.setdefault(key, []).append((slurm_id.get(jobid), int(threads.group(1)) if threads
                                         else 1, resources, shlex.split(command.split(" > ")[0])))
    return jobs, text


def run(command, cwd=None):
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)
    expect(done.returncode == 0, "%s: %s" % (" ".join(command), done.stderr.strip()))
    return done.stdout


def sacct(job):
    out = run(["sacct", "-X", "-P", "-n", "-j", job, "--format=" + ",".join(SACCT_FIELDS)])
    lines = out.strip().splitlines()
    expect(len(lines) == 1, "sacct -j %s: %r" % (job, out))
    return dict(zip(SACCT_FIELDS, lines[0].split("|"))), lines[0]


def scontrol(job):
    out = run(["scontrol", "show", "job", job])
    return dict(re.findall(r"(\w+)=(\S+)", out))


def minutes_of(limit):
    """Minutes of a Slurm time limit written [D-]HH:MM:SS."""
    days, _, clock = limit.rpartition("-")
    hours, minutes, seconds = (int(x) for x in clock.split(":"))
    return (int(days or 0) * 24 + hours) * 60 + minutes + (seconds > 0)


def when(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")


class Check:
    def __init__(self, top, config_path):
        self.top = top
        with open(config_path, encoding="utf-8") as f:
            self.config = yaml.safe_load(f)
        self.settings = settings_of(self.config)
        self.replicates = self.config["replicates"]
        self.results = os.path.join(top, "work", "results")
        self.jobs, self.log = submitted_jobs(os.path.join(top, "logs", "snakemake.log"))
        self.accounting = {}

    def every_run_was_a_slurm_job(self):
        wanted = {(s, r) for s in self.settings for r in range(self.replicates)}
        expect(set(self.jobs) == wanted, "Slurm jobs for %s, runs %s"
               % (sorted(self.jobs), sorted(wanted)))
        expect(not re.search(r"^rule (runs_table|summary|plot_\w+):", self.log, re.M),
               "a collecting step went to Slurm")
        print("sacct: " + "|".join(SACCT_FIELDS))
        for key, submissions in sorted(self.jobs.items()):
            job = submissions[-1][0]
            expect(job is not None, "%s rep %d was not submitted to Slurm" % key)
            fields, line = sacct(job)
            print("sacct: %s  (%s rep %d)" % (line, key[0], key[1]))
            expect(fields["State"] == "COMPLETED" and fields["ExitCode"] == "0:0",
                   "%s rep %d: Slurm job %s %s, exit code %s"
                   % (key[0], key[1], job, fields["State"], fields["ExitCode"]))
            self.accounting[key] = fields

    def jobs_had_the_resources_asked(self):
        factor = self.config["memory_factor"]
        margin = self.config["memory_margin_mb"]
        expect(self.accounting, "no Slurm job to check")
        for key, submissions in sorted(self.jobs.items()):
            job, threads, resources, argv = submissions[-1]
            fields = self.accounting[key]
            variant = self.settings[key[0]]
            label = "%s rep %d (job %s)" % (key[0], key[1], job)
            mem = int(resources["mem_mb"])
            minutes = int(resources["runtime"])
            expect(threads == variant["threads"] and minutes == expected_runtime(variant),
                   "%s: asked for %d CPUs and %d minutes, the configuration %d and %d"
                   % (label, threads, minutes, variant["threads"], expected_runtime(variant)))
            expect((int(fields["AllocCPUS"]), fields["ReqMem"], int(fields["TimelimitRaw"]))
                   == (threads, "%dM" % mem, minutes),
                   "%s: sacct has %s CPUs, %s, %s minutes; asked %d CPUs, %dM, %d minutes"
                   % (label, fields["AllocCPUS"], fields["ReqMem"], fields["TimelimitRaw"],
                      threads, mem, minutes))
            control = scontrol(job)
            expect((control.get("NumCPUs"), control.get("MinMemoryNode"),
                    minutes_of(control.get("TimeLimit", "0:0:0")))
                   == (str(threads), "%dM" % mem, minutes),
                   "%s: scontrol has NumCPUs=%s MinMemoryNode=%s TimeLimit=%s"
                   % (label, control.get("NumCPUs"), control.get("MinMemoryNode"),
                      control.get("TimeLimit")))
            # The memory asked is the program's estimate for the job's whole
            # command line, run where the job ran (its paths are relative to
            # the workflow's working directory).
            estimate = run([a for a in argv if a != "--progress"] + ["--estimate-memory"],
                           cwd=os.path.join(self.top, "work"))
            found = re.findall(r"^estimated memory: ([0-9]+) MiB$", estimate, re.M)
            expect(len(found) == 1 and mem == math.ceil(int(found[0]) * factor) + margin,
                   "%s: mem_mb=%d, the estimate %s" % (label, mem, found))

    def each_run_happened_inside_its_job(self):
        # The job's own log (named by its Slurm job id) shows the korvex
        # command run and finished there, and the run's log, which korvex
        # writes to the end, was last written while the job ran. (Snakemake
        # touches a job's outputs once it sees the job done, so their times
        # tell nothing.)
        expect(self.accounting, "no Slurm job to check")
        for key, fields in sorted(self.accounting.items()):
            job, _, _, argv = self.jobs[key][-1]
            label = "%s rep %d (job %s)" % (key[0], key[1], job)
            with open(os.path.join(self.top, "work", ".snakemake", "slurm_logs",
                                   "rule_korvex_run", job + ".log"), encoding="utf-8") as f:
                job_log = f.read()
            expect(shlex.join(argv) in job_log and "Finished job" in job_log,
                   "%s: its Slurm log does not show the run: %s" % (label, job_log[-300:]))
            run_log = os.path.join(self.results, "logs", key[0], "rep%d.log" % key[1])
            written = datetime.datetime.fromtimestamp(os.stat(run_log).st_mtime)
            start, end = when(fields["Start"]), when(fields["End"])
            expect(start - datetime.timedelta(seconds=1) <= written
                   <= end + datetime.timedelta(seconds=1),
                   "%s: the run's log was written at %s, the job ran %s to %s"
                   % (label, written, start, end))
            record = read_record(run_files(self.results, key[0], key[1])["run.json"])
            expect(record["threads"] == int(fields["AllocCPUS"]),
                   "%s: korvex ran %d threads on %s CPUs"
                   % (label, record["threads"], fields["AllocCPUS"]))

    def recommended_jobs_ran_the_readmes_line(self):
        wanted = readme_recommended_line()
        ignored = ("-G", "-H", "-o", "--seed", "--truth", "--progress")
        recommended = [k for k in self.jobs if self.settings[k[0]]["name"] == "recommended"]
        expect(len(recommended) == self.replicates, "recommended jobs: %s" % recommended)
        for key in recommended:
            record = read_record(run_files(self.results, key[0], key[1])["run.json"])
            ran = [p for p in option_pairs(record["command_line"][1:]) if p[0] not in ignored]
            expect(ran == wanted, "%s rep %d ran %s, the README recommends %s"
                   % (key[0], key[1], ran, wanted))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_slurm.py DIR CONFIG")
    check = Check(sys.argv[1], sys.argv[2])
    names = ["every_run_was_a_slurm_job", "jobs_had_the_resources_asked",
             "each_run_happened_inside_its_job", "recommended_jobs_ran_the_readmes_line"]
    run_checks(check, names, "slurm", (subprocess.SubprocessError,))


if __name__ == "__main__":
    main()
