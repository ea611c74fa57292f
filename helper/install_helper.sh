#!/bin/sh
# Replaced by the helper issue.
exit 1
