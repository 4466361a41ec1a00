#!/usr/bin/env bash
# Lays the demo node out in a fresh scratch directory, runs one processing run
# of VeltMora over it, and shows every message before and after.
# Usage: examples/run-demo.sh BUILD_DIRECTORY
set -euo pipefail

build=$(cd "${1:?usage: run-demo.sh BUILD_DIRECTORY}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
show="$build/examples/show_messages"
for tool in "$build/veltmora" "$build/tests/write_record" "$show"; do
    [[ -x $tool ]] || { echo "run-demo.sh: $tool is not built" >&2; exit 1; }
done

node=$(mktemp -d)
cp -R "$here/demo-node/." "$node/"
cp "$build/veltmora" "$node/veltmora"
# The node's settings, in DOS form and relative to the node directory: the
# message area NETMAIL\, the file area FILES\, the routing file VELTMORA.RTE,
# and keep (not kill) after sending.
"$build/tests/write_record" "$node/veltmora" 'NETMAIL\' 'FILES\' VELTMORA 0
cd "$node"

echo "=== The demo node 1:100/1 in $node"
echo
echo "=== Before: the messages, their attribute bits and subjects"
"$show" netmail
echo
echo "=== The processing run: ./veltmora (no terminal, so no key is awaited)"
status=0
setsid -w ./veltmora </dev/null 2>&1 || status=$?
echo
echo "=== Exit status $status (255 after a processing run)"
echo
echo "=== After"
"$show" netmail
