#!/bin/sh
# Checks the desktop entry and the software-centre metadata with the desktop's own validators.
# Usage: validate.sh DESKTOP_FILE METAINFO_FILE. Exit 77 (skipped) when a validator is missing.
desktop=$1
metainfo=$2
for tool in desktop-file-validate appstreamcli; do
  if ! command -v $tool >/dev/null 2>&1; then
    echo "$tool is not installed"
    exit 77
  fi
done
status=0
desktop-file-validate "$desktop" || status=1
# --no-net: the metadata is checked as it is, without fetching the URLs it names.
appstreamcli validate --no-net --pedantic "$metainfo" || status=1
exit $status
