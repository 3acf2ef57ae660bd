#!/bin/sh
# The package's life on a Debian 12 system, run as root inside the chroot
# that scripts/chroot-cycle.sh makes: the first install, an upgrade through
# the firmware installer, the refusal of an unsigned and of a foreign-key
# package, the roll-back after a package whose controller does not start,
# the boot check's repair after a power cut during dpkg, remove, a reinstall
# over the board's own settings, and purge. The packages are in /cycle:
# installed.deb (signed), newer.deb (signed, a rebuild at a higher version),
# unsigned.deb, foreign.deb (signed with another key) and no-start.deb
# (signed, its controller exits at once with status 3). Every check prints
# "ok" or "FAIL"; the exit status is 1 when one failed.
set -u
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
# The bound of the installer's readiness wait (120 s on the board): the
# controller reports ready within a few seconds, and the package that never
# does costs this much.
ZEPHYRIX_READY_SECONDS=${ZEPHYRIX_READY_SECONDS:-30}
export ZEPHYRIX_READY_SECONDS

cd /cycle || exit 1
installer=/usr/lib/zephyrix/install-firmware
state=/var/lib/zephyrix
settings=/etc/zephyrix/zephyrix.conf
journal=/run/zephyrix-unit/journal
failures=0

step() {
	echo
	echo "== $(date -u '+%H:%M:%S') $*"
}

check() { # description command...
	description=$1
	shift
	if "$@" >/dev/null 2>&1; then
		echo "ok   $description"
	else
		echo "FAIL $description"
		failures=$((failures + 1))
	fi
}

package_is() { # "ii 5.20", "rc 5.20", or "" for a package dpkg does not know
	[ "$(dpkg-query --show --showformat '${db:Status-Abbrev}${Version}' zephyrix 2>/dev/null)" = "$1" ]
}

version_of() {
	dpkg-deb --field "$1" Version
}

running_version_is() {
	[ "$(/usr/bin/zephyrix --version)" = "$1" ]
}

outcome_is() { # result version reason-part
	grep -qx "result=$1" "$state/upgrade.outcome" && grep -qx "version=$2" "$state/upgrade.outcome" &&
		grep -q "^reason=.*$3" "$state/upgrade.outcome"
}

# The board's own setting, which no install may replace with the factory one.
board_settings_kept() {
	grep -q '"baseTopic" : "board-7"' "$settings" && [ "$(stat -c %a "$settings")" = 600 ]
}

controller_active() {
	[ "$(systemctl is-active zephyrix.service)" = active ]
}

wait_until_active() {
	waited=0
	until controller_active; do
		[ "$waited" -lt 60 ] || return 1
		sleep 1
		waited=$((waited + 1))
	done
}

# As the controller hands an upload to the installer: a pending package in
# the state directory, which the installer removes whatever the outcome.
install_through_installer() { # package
	pending=$(mktemp --suffix=.deb "$state/firmware-XXXXXX")
	cp "$1" "$pending"
	"$installer" "$pending"
	echo "outcome: $(tr '\n' ' ' <"$state/upgrade.outcome")"
	check "the pending package is gone" test ! -e "$pending"
}

first=$(version_of installed.deb)
newer=$(version_of newer.deb)
broken=$(version_of no-start.deb)
echo "packages: installed $first, newer $newer, unsigned $(version_of unsigned.deb)," \
	"foreign key $(version_of foreign.deb), no-start $broken"

step "install the signed package $first (dpkg -i)"
check "no settings file before" test ! -e "$settings"
dpkg -i installed.deb
check "dpkg: installed, $first" package_is "ii $first"
check "the factory settings are copied in place" cmp "$settings" /usr/share/zephyrix/zephyrix.conf
check "the settings are root's alone (0600)" test "$(stat -c %a "$settings")" = 600
check "the signature policy is installed" sh -c 'test -f /etc/debsig/policies/*/zephyrix.pol'
check "the release keyring is installed" sh -c 'test -f /usr/share/debsig/keyrings/*/zephyrix.gpg'
check "the controller's unit is enabled" test -L /etc/systemd/system/multi-user.target.wants/zephyrix.service
check "the boot check is enabled" test -L /etc/systemd/system/multi-user.target.wants/zephyrix-bootcheck.service
check "the binary is $first" running_version_is "$first"
for package in installed.deb unsigned.deb foreign.deb; do
	echo "signature check of $package: $(debsig-verify "$package" 2>&1 | head -n 1)"
done
# The board image keeps the package it left the factory with.
mkdir -p "$state/firmware"
cp installed.deb "$state/firmware/factory.deb"
# The board's own settings (the controller writes them; it reads them at start).
sed -i 's/"baseTopic" : "zephyrix"/"baseTopic" : "board-7"/' "$settings"
check "a board setting changed" board_settings_kept
systemctl restart zephyrix.service
check "the controller starts and reports ready" wait_until_active

step "upgrade to the rebuilt signed $newer through the firmware installer"
install_through_installer newer.deb
check "outcome: succeeded, $newer" outcome_is succeeded "$newer" ""
check "dpkg: installed, $newer" package_is "ii $newer"
check "the binary is $newer" running_version_is "$newer"
check "the new controller reports ready" controller_active
check "the new package is kept for a roll-back" test -f "$state/firmware/zephyrix_$newer.deb"
check "the board's settings are kept" board_settings_kept

for refused in unsigned foreign; do
	step "refuse the $refused package through the firmware installer"
	install_through_installer $refused.deb
	check "outcome: refused, signature check failed" outcome_is refused "$(version_of $refused.deb)" \
		"the signature check failed"
	check "dpkg: still $newer" package_is "ii $newer"
	check "the controller still runs" controller_active
done

step "roll back after $broken, whose controller does not start"
install_through_installer no-start.deb
check "outcome: rolled back, $broken" outcome_is "rolled back" "$broken" "did not report ready.*$newer installed again"
check "dpkg: $newer again" package_is "ii $newer"
check "the binary is $newer again" running_version_is "$newer"
check "the controller of $newer reports ready again" controller_active
check "the controller of $broken ended at once" grep -q "ended, exit status 3" "$journal"
check "the board's settings are kept" board_settings_kept

step "boot check after a power cut in the middle of dpkg"
systemctl stop zephyrix.service
# dpkg stopped after unpacking, before configuring; a pending upload left.
dpkg --unpack no-start.deb
stale=$(mktemp --suffix=.deb "$state/firmware-XXXXXX")
check "dpkg: $broken half installed" package_is "iU $broken"
"$installer" --boot-check
echo "outcome: $(tr '\n' ' ' <"$state/upgrade.outcome")"
check "outcome: repaired with the kept $newer" outcome_is repaired "$newer" "half installed at boot"
check "dpkg: $newer installed cleanly" package_is "ii $newer"
check "the stale pending package is gone" test ! -e "$stale"
systemctl restart zephyrix.service
check "the controller starts and reports ready" wait_until_active
echo "upgrade log:"
sed 's/^/  /' "$state/upgrade.log"

step "remove"
systemctl stop zephyrix.service
check "the controller stopped" test "$(systemctl is-active zephyrix.service)" = inactive
dpkg -r zephyrix
check "dpkg: removed, configuration left" package_is "rc $newer"
check "the binary is gone" test ! -e /usr/bin/zephyrix
check "the board's settings are kept" board_settings_kept
check "the kept packages are kept" test -f "$state/firmware/zephyrix_$newer.deb"
check "the unit is masked" test "$(readlink /etc/systemd/system/zephyrix.service)" = /dev/null

step "reinstall $newer over the board's settings"
dpkg -i newer.deb
check "dpkg: installed, $newer" package_is "ii $newer"
check "the board's settings are kept, not the factory ones" board_settings_kept
check "the unit is no longer masked" test ! -L /etc/systemd/system/zephyrix.service
# What the controller leaves behind: the data log, an interrupted upload of
# an older release under the served tree and one in the upload slot.
mkdir -p "$state/upload"
echo data >/var/www/data/status2.csv
echo partial >/var/www/data/.upload-Ab12Cd
echo partial >"$state/upload/firmware.deb"
dpkg -r zephyrix

step "purge"
dpkg -P zephyrix
check "dpkg: not installed" package_is ""
check "the settings are gone" test ! -e /etc/zephyrix
check "the state, kept packages and uploads are gone" test ! -e "$state"
check "the data log and upload leftovers are gone" test ! -e /var/www/data
check "the signature policy is gone" sh -c '! ls /etc/debsig/policies/*/zephyrix.pol'
check "the factory settings are gone" test ! -e /usr/share/zephyrix
check "no unit link is left" sh -c '! ls /etc/systemd/system/zephyrix* /etc/systemd/system/*/zephyrix*'
check "dpkg's database is consistent" test -z "$(dpkg --audit)"

echo
if [ "$failures" -eq 0 ]; then
	echo "chroot cycle: every check passed"
	exit 0
fi
echo "chroot cycle: FAILED (the FAIL lines above)"
exit 1
