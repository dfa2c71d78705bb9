#!/bin/sh
# check_readme.sh README LIST
# Fails when the packages of the README's install command (the code block
# after the line "<!-- debian-packages -->") are not those of LIST, the
# list .ci/run installs from, or when a page the README links to is not
# there.
set -eu
readme=$1
root=$(dirname "$readme")
shown=$(awk '/<!-- debian-packages -->/ { take = 1; next }
             take && /^    / { print; next }
             take { exit }' "$readme" |
        tr ' \\' '\n\n' | grep -v -e '^$' -e '^sudo$' -e '^apt-get$' -e '^install$' -e '^--no-install-recommends$' |
        sort)
listed=$(grep -v -e '^#' -e '^$' "$2" | awk '{ print $1 }' | sort)
status=0
if [ "$shown" != "$listed" ]; then
  echo "the README's packages are not those of $2" >&2
  echo "README: $(echo $shown)" >&2
  echo "list:   $(echo $listed)" >&2
  status=1
fi
for page in $(grep -o '](docs/[^)]*)' "$readme" | sed 's/^](//; s/)$//' | sort -u); do
  [ -f "$root/$page" ] || { echo "the README links to $page, which is not there" >&2; status=1; }
done
exit $status
