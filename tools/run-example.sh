#!/usr/bin/env bash
# The sample run's former name, kept for the commands that still call it:
# `tools/run-example.sh NAME` runs one component as tools/run-sample.sh does.
exec bash "$(dirname "$0")/run-sample.sh" "$@"
