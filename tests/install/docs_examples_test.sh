#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Every simulator example of README.md, docs/*.md and the man page, run as
# written and checked against what its text says it does.  extract_examples.awk finds
# them; the table below holds, for each, what must hold after it ran.  An
# example without a row fails, and so does a row whose example is gone, so
# no example goes unchecked.  The examples run, as from the root of the
# tree, in a scratch directory holding a copy of the tree's examples/ (the
# input files they name) and, as change.so, a test variant of the module
# (TbatHot's record without tboard: tests/compare/), with qe-smart-chg-sim,
# under any path, being the program under test, and adb a stand-in whose
# logcat is examples/logcat.txt.
# shellcheck source=tests/install/lib.sh
. "$(dirname "$0")/lib.sh"
[ -n "$fixtures" ] || { echo "${0##*/}: --fixtures missing" >&2; exit 2; }
[ -n "$variant" ] || { echo "${0##*/}: --variant missing" >&2; exit 2; }

# The table.  A row starts with "example KEY", KEY being the file and the
# example's command line (or a scenario text's first line), blanks
# squeezed; examples on consecutive lines share the checks that follow, one
# a line:
#   status N              the exit status is N
#   has WHERE TEXT        WHERE holds TEXT (stdout, stderr, or a file the
#                         example wrote, relative to its directory)
#   lacks WHERE TEXT      WHERE does not hold TEXT
#   count WHERE N TEXT    TEXT is on exactly N lines of WHERE
#   every WHERE REGEX     every line of WHERE matches REGEX (extended)
#   synopsis              not run: KEY's command line is one of the usage
#                         lines --help starts with
#   default-world ARGS    a world text: the run of ARGS gives the same log,
#                         records and summary with it as --world as without
#   alone OUT FILE...     for each capture FILE (a glob), OUT/NAME.log and
#                         OUT/NAME.jsonl are the log and records of a run of
#                         `--healthd FILE` alone (NAME: its {name})
#   same FILE OTHER       the files FILE and OTHER the examples wrote hold
#                         the same bytes
# A scenario text is run as `qe-smart-chg-sim example.scn`.
IFS= read -r -d '' table <<'EOF' || true
example README.md: build/plain/tools/sim/qe-smart-chg-sim --raw --records plug.jsonl plug.scn
example docs/qe-smart-chg-sim.1: qe-smart-chg-sim --raw --records plug.jsonl plug.scn
	status 0
	has stdout <6>[    1.000000] charger_online:1
	has plug.jsonl {"time":1000000000,"code":909002001,"fields":{"chgErrInfo":"noneStandartChg"}}
	has plug.jsonl {"time":601000000000,"code":909009001,"fields":{"chgStatInfo":"TbatHot","tbat":575,
	count plug.jsonl 2 "code":
	every stdout ^<[0-7]>\[ *[0-9]+\.[0-9]{6}\] 
	lacks stderr "code":
example README.md: build/plain/tools/sim/qe-smart-chg-sim --udev examples/capture.txt --map BAT0=battery --map AC=usb
	status 0
	has stdout [    1.000000] Receive power supply change from [usb]
	has stdout [    1.000000] Receive power supply change from [battery]
	lacks stdout [AC]
	lacks stdout [BAT0]
	has stderr {"time":1000000000,"code":909003001,"fields":{"chgStatInfo":"chgBattCycle","cycleCnt":300}}
	has stderr event  label                raised accepted admitted uploaded  off
example README.md: build/plain/tools/sim/qe-smart-chg-sim --healthd examples/dmesg.txt --summary
	status 0
	has stdout [   42.702311] Receive power supply change from [usb]
	has stderr {"time":342705120000,"code":909009001,"fields":{"chgStatInfo":"TbatHot","tbat":575,
	has stderr    15  NotChgInHighTemp          2        2        2        2  no
	has stderr    16  TbatHot                   1        1        1        1  no
example docs/scenario.md: qe-smart-chg-sim [options] [SCENARIO|-]
	synopsis
example docs/scenario.md: # A hot battery while charging.
	status 0
	has stdout [    1.000000] charger_online:1
	count stderr 1 "chgErrInfo":"noneStandartChg"
	has stdout [    3.000000] Can not match the condition for evet:1 , disable it!
	has stderr {"time":403000000000,"code":909003001,"fields":{"chgStatInfo":"chgBattCycle","cycleCnt":300}}
	has stderr {"time":403000000000,"code":909009001,"fields":{"chgStatInfo":"TbatHot","tbat":570,
	has stdout [ 3600.000000] Start.
	has stderr     1  pdAuthFail                1        1        0        0  no
example docs/scenario.md: set primary_chg online=0 status=Discharging
	status 0
	default-world --healthd examples/dmesg.txt
	default-world --udev examples/monitor.txt --map AC=usb --map BAT0=battery
example docs/scenario.md: qe-smart-chg-sim --udev examples/monitor.txt --map AC=usb --map BAT0=battery --summary
example docs/qe-smart-chg-sim.1: qe-smart-chg-sim --udev examples/monitor.txt --map AC=usb --map BAT0=battery --summary
	status 0
	count stdout 2 Receive power supply change from [usb]
	count stdout 2 Receive power supply change from [battery]
	lacks stdout [AC]
	has stderr {"time":8843007214000,"code":909003001,"fields":{"chgStatInfo":"chgBattCycle","cycleCnt":300}}
	has stderr event  label                raised accepted admitted uploaded  off
example docs/scenario.md: qe-smart-chg-sim --healthd examples/dmesg.txt --world world.scn --records records.jsonl
	status 0
	has records.jsonl "tboard":400}
	lacks records.jsonl NotChgInHighTemp
	lacks records.jsonl "tboard":250
	count records.jsonl 1 "code":
example docs/qe-smart-chg-sim.1: qe-smart-chg-sim --healthd examples/dmesg.txt --world world.scn --records records.jsonl
	status 0
	has records.jsonl "tboard":400}
	lacks records.jsonl NotChgInHighTemp
	lacks records.jsonl "tboard":250
	count records.jsonl 1 "code":
	lacks stdout get primary_chg fail!
example docs/qe-smart-chg-sim.1: qe-smart-chg-sim
	status 0
	every stdout ^\[ *[0-9]+\.[0-9]{6}\] 
	has stdout [ 3601.000000] Receive event:2 from [chg_type_det].
	has stdout [ 6605.000000] CHG:DFX: report TbatHot
	has stderr event  label                raised accepted admitted uploaded  off
example docs/qe-smart-chg-sim.1: adb logcat | qe-smart-chg-sim --healthd -
example README.md: adb logcat | build/plain/tools/sim/qe-smart-chg-sim --healthd -
	status 0
	has stdout [  652.150000] pre_cycle:299 cycle:300
	has stderr {"time":652150000000,"code":909003001,"fields":{"chgStatInfo":"chgBattCycle","cycleCnt":300}}
example docs/qe-smart-chg-sim.1: qe-smart-chg-sim --jobs 4 --healthd examples/logs/ --log 'out/{name}.log' --records 'out/{name}.jsonl' --plot 'out/{name}.svg'
example README.md: build/plain/tools/sim/qe-smart-chg-sim --healthd examples/logs/ --log 'out/{name}.log' --records 'out/{name}.jsonl' --plot 'out/{name}.svg'
example docs/scenario.md: qe-smart-chg-sim --jobs 2 --healthd examples/logs/ --log 'out/{name}.log' --records 'out/{name}.jsonl' --plot 'out/{name}.svg'
	status 0
	has stdout bugreport-1.txt
	has stdout bugreport-2.txt
	count out/bugreport-2.jsonl 2 "chgStatInfo":"TbatCold"
	count out/bugreport-1.jsonl 0 "code":
	has out/bugreport-1.log Receive power supply change from [battery]
	has out/bugreport-1.svg <svg
	has out/bugreport-2.svg <svg
example docs/scenario.md: qe-smart-chg-sim [options] --udev|--healthd CAPTURE [CAPTURE|DIR...]
	synopsis
example README.md: ~/.local/bin/qe-smart-chg-sim --version
	status 0
	has stdout qe-smart-chg-sim 
example docs/scenario.md: parallel --sshloginfile machines --trc 'out/{/.}.log' --return 'out/{/.}.jsonl' 'mkdir -p out && qe-smart-chg-sim --healthd {} --log out/{/.}.log --records out/{/.}.jsonl' ::: examples/logs/*.txt
	status 0
	alone out examples/logs/*.txt
	count out/bugreport-2.jsonl 2 "chgStatInfo":"TbatCold"
example docs/scenario.md: qe-smart-chg-sim --healthd examples/dmesg.txt --log run.log --records run.jsonl --plot run.svg
	status 0
	has run.log [   42.702311] Receive power supply change from [usb]
	has run.jsonl "chgStatInfo":"TbatHot"
	has run.svg class="mark mark-uploaded"
	has run.svg data-label="TbatHot"
	has run.svg class="online"
example README.md: build/plain/tools/sim/qe-smart-chg-sim --healthd examples/dmesg.txt --report dmesg.html --trace dmesg.json --summary
	status 0
	has stderr lines:
	has dmesg.html </html>
	has dmesg.html "chgStatInfo","TbatHot"
	has dmesg.json "name":"TbatHot"
example README.md: build/plain/tools/sim/qe-smart-chg-sim --healthd examples/logs/bugreport-1.txt --from 1m --to 20m --trace part.json --log part.log
	status 0
	has part.log [   65.120677] Receive power supply change from [usb]
	lacks part.log [    5.120044]
	lacks part.log [ 1865.121033]
	has part.json "ph":"B","name":"Discharging","pid":
	has part.json "ts":60000000,
	has part.json "ts":1200000000}
example docs/scenario.md: qe-smart-chg-sim --healthd examples/dmesg.txt --log run.log --records run.jsonl --report run.html --trace run.json
	status 0
	has run.jsonl "chgStatInfo":"TbatHot"
	has run.html <!DOCTYPE html>
	has run.html "chgStatInfo","TbatHot"
	has run.json "traceEvents":[
	has run.json "name":"TbatHot"
example README.md: build/plain/tools/sim/qe-smart-chg-sim --healthd examples/dmesg.txt --emit-scenario dmesg.scn --log dmesg.log --records dmesg.jsonl
	status 0
	has dmesg.scn @6.910223 load  # from examples/dmesg.txt:4
	has dmesg.scn change battery capacity=72 voltage_now=4196000 temp=575 status=Not_charging cycle_count=212  # from examples/dmesg.txt:13
	has dmesg.jsonl "chgStatInfo":"TbatHot"
example README.md: build/plain/tools/sim/qe-smart-chg-sim dmesg.scn --log again.log --records again.jsonl
	status 0
	same dmesg.log again.log
	same dmesg.jsonl again.jsonl
example README.md: build/plain/tools/sim/qe-smart-chg-sim --healthd examples/logs --summary-json fleet.jsonl --fail-on warnings
	status 0
	count fleet.jsonl 2 "type":"run"
	count fleet.jsonl 1 "type":"total"
	has fleet.jsonl "fail_on":[]
example README.md: build/plain/tools/sim/qe-smart-chg-sim --healthd examples/dmesg.txt --log hot.log --records hot.jsonl --fail-on event=TbatHot
	status 3
	has stderr qe-smart-chg-sim: --fail-on event=TbatHot: 1 record of event 16 TbatHot uploaded
	has hot.jsonl "chgStatInfo":"TbatHot"
	has hot.log [CHG_DFX]
example docs/scenario.md: qe-smart-chg-sim --healthd examples/dmesg.txt --emit-scenario dmesg.scn --log run.log --records run.jsonl
example docs/qe-smart-chg-sim.1: qe-smart-chg-sim --healthd examples/dmesg.txt --emit-scenario dmesg.scn --log run.log --records run.jsonl
	status 0
	has dmesg.scn # from the default world
	has dmesg.scn @342.70512 set primary_chg online=1 status=Not_charging  # from examples/dmesg.txt:13
	has run.jsonl "chgStatInfo":"TbatHot"
example docs/scenario.md: qe-smart-chg-sim dmesg.scn --log again.log --records again.jsonl
example docs/qe-smart-chg-sim.1: qe-smart-chg-sim dmesg.scn --log again.log --records again.jsonl
	status 0
	same run.log again.log
	same run.jsonl again.jsonl
example docs/scenario.md: # examples/dmesg.txt, a --healthd capture, replayed as a scenario by qe-smart-chg-sim --emit-scenario:
	status 0
	has stdout [    6.910223] Receive power supply change from [battery]
example docs/qe-smart-chg-sim.1: @6.910223 load # from examples/dmesg.txt:4
	status 0
	has stdout [    6.910223] Start.
example docs/scenario.md: qe-smart-chg-sim --healthd examples/logs/ --report 'out/{name}.html' --trace 'out/{name}.json'
	status 0
	has out/index.html href="bugreport-1.html"
	has out/index.html href="bugreport-2.html"
	has out/bugreport-2.html "chgStatInfo","TbatCold"
	has out/bugreport-2.json "name":"TbatCold"
example docs/scenario.md: qe-smart-chg-sim --against change.so --healthd examples/dmesg.txt --diff-json diff.jsonl
	status 3
	has stdout examples/dmesg.txt: 4 differences
	has stdout   ~ 342.705120 s  TbatHot 909009001  examples/dmesg.txt:13
	has stdout       tboard: 250 -> (none)
	has stdout   -<3>[  342.705120] [CHG_DFX] key:tboard
	count diff.jsonl 4 "capture":"examples/dmesg.txt"
	has diff.jsonl "change":"changed","time":342705120000,"code":909009001,"at":"examples/dmesg.txt:13","fields":{"tboard":{"base":250}}}
example docs/scenario.md: qe-smart-chg-sim --against change.so --healthd examples/dmesg.txt --expect diff.jsonl
	status 0
	has stdout examples/dmesg.txt: 4 differences, all as expected
example docs/scenario.md: qe-smart-chg-sim --against change.so --jobs 4 --healthd examples/dmesg.txt examples/logs/ --diff-json 'out/{name}.jsonl'
	status 3
	count out/dmesg.jsonl 4 "capture":"examples/dmesg.txt"
	count out/bugreport-2.jsonl 0 "capture"
	has stdout bugreport-2.txt: no difference
	has stdout         3         3        85        82         1         3          4        0       3  examples/dmesg.txt
	has stdout         5         5       168       165         1         3          4        0       3  total
example docs/scenario.md: parallel --sshloginfile machines --basefile change.so --trc 'out/{/.}.table' --return 'out/{/.}.jsonl' 'mkdir -p out && qe-smart-chg-sim --against change.so --healthd {} --table out/{/.}.table --diff-json out/{/.}.jsonl >/dev/null' ::: examples/dmesg.txt examples/logs/*.txt
	status 1
	has out/dmesg.table 3  examples/dmesg.txt
	has out/bugreport-1.table 0  examples/logs/bugreport-1.txt
	count out/dmesg.jsonl 4 "capture":"examples/dmesg.txt"
example docs/scenario.md: qe-smart-chg-sim --merge-tables out/*.table
	status 3
	has stdout         0         0        17        17         0         0          0        0       0  examples/logs/bugreport-1.txt
	has stdout         5         5       168       165         1         3          4        0       3  total
EOF

squeeze()
{
	local s=$1
	s=${s//$'\t'/ }
	while [[ $s == *'  '* ]]; do s=${s//  / }; done
	s=${s# }
	echo "${s% }"
}

# The rows: checks[KEY] holds the row's check lines.
declare -A checks=()
group=() grouping=0
while IFS= read -r line; do
	if [[ $line == example\ * ]]; then
		[ "$grouping" = 1 ] || group=()
		grouping=1
		key=${line#example }
		[ -z "${checks[$key]+x}" ] || fail "the table has two rows for $key"
		checks[$key]=''
		group+=("$key")
	elif [ -n "$line" ]; then
		grouping=0
		for key in "${group[@]}"; do
			checks[$key]+="${line#"${line%%[![:space:]]*}"}"$'\n'
		done
	fi
done <<<"$table"

# The examples, from the documentation as it is now.
plan=$scratch/plan
extractor=$(realpath "$(dirname "$0")")/extract_examples.awk
(cd "$source" && shopt -s nullglob && awk -f "$extractor" README.md docs/*.md docs/*.[1-9]) >"$plan"

# Items of the plan: kind, file, line and text; multi-line texts joined.
kinds=() files=() lines=() texts=() keys=()
file=''
while IFS=$'\t' read -r kind where text; do
	case "$kind" in
	+) texts[${#texts[@]} - 1]+=$'\n'"$text" ;;
	B)
		file=$where
		kinds+=(B) files+=("$file") lines+=("$text") texts+=('')
		;;
	*) kinds+=("$kind") files+=("$file") lines+=("$where") texts+=("$text") ;;
	esac
done <"$plan"

nl=$'\n'
declare -A seen=()
for i in "${!kinds[@]}"; do
	keys[i]=''
	case "${kinds[i]}" in
	C | N) keys[i]="${files[i]}: $(squeeze "${texts[i]%%"$nl"*}")" ;;
	*) continue ;;
	esac
	k=${keys[i]}
	echo "example ${files[i]}:${lines[i]}: $k" >>"$scratch/found"
	[ -z "${seen[$k]+x}" ] || fail "${files[i]}:${lines[i]}: a second example with the key $k (make its first line differ)"
	seen[$k]=1
	[ -n "${checks[$k]+x}" ] || fail "${files[i]}:${lines[i]}: an example without a row in ${0##*/}'s table: $k"
done
for k in "${!checks[@]}"; do
	[ -n "${seen[$k]+x}" ] || fail "a row of ${0##*/}'s table whose example is gone from the documentation: $k"
done
[ -s "$scratch/found" ] || fail "no example found in the documentation"

# The program under test under its name; any path ending in
# /qe-smart-chg-sim in an example becomes that name.
mkdir -p "$scratch/bin"
ln -s "$(realpath "$sim")" "$scratch/bin/qe-smart-chg-sim"
cat >"$scratch/bin/adb" <<'EOF'
#!/bin/sh
# adb for the examples: the phone's log is examples/logcat.txt of the
# example's directory.
[ "$1" = logcat ] || { echo "adb: only logcat here" >&2; exit 1; }
exec cat examples/logcat.txt
EOF
chmod +x "$scratch/bin/adb"
export PATH="$scratch/bin:$PATH"
unset QE_SMART_CHG_MODULE
to_sim()
{
	sed -E 's#[^[:space:]|;&()<>"'"'"']*/qe-smart-chg-sim([[:space:]]|$)#qe-smart-chg-sim\1#g' <<<"$1"
}

# where_file DIR RUN WHERE: the file a check's WHERE names.
where_file()
{
	case "$3" in
	stdout) echo "$2/out" ;;
	stderr) echo "$2/err" ;;
	*) echo "$1/$3" ;;
	esac
}

# check_example WHAT DIR RUN KEY: the row's checks on the run in RUN (out,
# err, status) of the example run in DIR.
check_example()
{
	local what=$1 dir=$2 run=$3 check word rest where n text f
	while IFS= read -r check; do
		[ -n "$check" ] || continue
		word=${check%% *}
		rest=${check#"$word"}
		rest=${rest# }
		case "$word" in
		status)
			[ "$(cat "$run/status")" = "$rest" ] || {
				fail "$what: exit status $(cat "$run/status"), not $rest"
				show "$run/err"
			}
			;;
		has | lacks | count | every)
			where=${rest%% *}
			text=${rest#"$where" }
			f=$(where_file "$dir" "$run" "$where")
			if [ ! -f "$f" ]; then
				fail "$what: it wrote no $where"
				continue
			fi
			case "$word" in
			has) grep -qF -- "$text" "$f" || fail "$what: $where does not hold: $text" ;;
			lacks) ! grep -qF -- "$text" "$f" || fail "$what: $where holds: $text" ;;
			every)
				[ -s "$f" ] || fail "$what: $where is empty"
				! grep -qvE -- "$text" "$f" || fail "$what: a line of $where does not match $text: $(grep -vE -- "$text" "$f" | head -1)"
				;;
			count)
				n=${text%% *}
				text=${text#"$n" }
				[ "$(grep -cF -- "$text" "$f" || true)" = "$n" ] ||
					fail "$what: $where holds $(grep -cF -- "$text" "$f" || true) lines with $text, not $n"
				;;
			esac
			;;
		default-world)
			# shellcheck disable=SC2086 # the arguments are words
			(cd "$dir" && plain_run "$run/without" qe-smart-chg-sim $rest &&
				plain_run "$run/with" qe-smart-chg-sim --world example.scn $rest)
			same "$what as --world to $rest: log" "$run/without/out" "$run/with/out"
			same "$what as --world to $rest: records and summary" "$run/without/err" "$run/with/err"
			[ "$(cat "$run/without/status")" = 0 ] || fail "$what: $rest without it: exit status $(cat "$run/without/status")"
			;;
		alone)
			# shellcheck disable=SC2086 # the capture names are a glob
			for f in $(cd "$dir" && echo ${rest#* }); do
				n=${f##*/}
				n=${n%.*}
				(cd "$dir" && plain_run "$run/alone-$n" qe-smart-chg-sim --healthd "$f" --log "$run/alone-$n.log" \
					--records "$run/alone-$n.jsonl")
				[ -f "$dir/${rest%% *}/$n.log" ] || { fail "$what: it wrote no ${rest%% *}/$n.log"; continue; }
				same "$what: $f's log" "$run/alone-$n.log" "$dir/${rest%% *}/$n.log"
				same "$what: $f's records" "$run/alone-$n.jsonl" "$dir/${rest%% *}/$n.jsonl"
			done
			;;
		same)
			same "$what: ${rest%% *} and ${rest#* }" "$(where_file "$dir" "$run" "${rest%% *}")" \
				"$(where_file "$dir" "$run" "${rest#* }")"
			;;
		*) fail "${0##*/}'s table: an unknown check '$check' for $what" ;;
		esac
	done <<<"${checks[$4]}"
}

dir=''
for i in "${!kinds[@]}"; do
	kind=${kinds[i]}
	what="${files[i]}:${lines[i]}"
	case "$kind" in
	B)
		dir=$scratch/block$i
		mkdir "$dir"
		mkdir "$dir/examples"
		cp -R "$fixtures/." "$dir/examples/"
		cp "$variant" "$dir/change.so"
		;;
	R)
		if ! (cd "$dir" && bash -c "${texts[i]}") </dev/null >"$scratch/setup$i.log" 2>&1; then
			fail "$what: the set-up line failed: ${texts[i]%%"$nl"*}"
			show "$scratch/setup$i.log"
		fi
		;;
	C)
		k=${keys[i]}
		[ -n "${checks[$k]+x}" ] || continue
		if [ "${checks[$k]}" = $'synopsis\n' ]; then
			# --help's usage: "usage: " and a form, then more forms indented
			# alike, up to a blank line.  (Read from a file: awk stops
			# reading there, and a pipe's writer would see it gone.)
			qe-smart-chg-sim --help >"$scratch/help"
			awk 'NR == 1 && sub(/^usage: /, "") || NR > 1 && /^       [^ ]/ { print; next } { exit }' "$scratch/help" |
				while IFS= read -r form; do squeeze "$form"; done >"$scratch/usage"
			grep -qxF -- "$(squeeze "${texts[i]}")" "$scratch/usage" ||
				fail "$what: the synopsis is none of --help's usage lines: $(tr '\n' '|' <"$scratch/usage")"
			continue
		fi
		(cd "$dir" && plain_run "$scratch/run$i" bash -c "$(to_sim "${texts[i]}")")
		check_example "$what" "$dir" "$scratch/run$i" "$k"
		;;
	N)
		k=${keys[i]}
		[ -n "${checks[$k]+x}" ] || continue
		printf '%s\n' "${texts[i]}" >"$dir/example.scn"
		(cd "$dir" && plain_run "$scratch/run$i" qe-smart-chg-sim example.scn)
		check_example "$what" "$dir" "$scratch/run$i" "$k"
		;;
	esac
done

cat "$scratch/found"
finish
