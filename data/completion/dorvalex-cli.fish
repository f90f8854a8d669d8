# SPDX-License-Identifier: GPL-3.0-or-later
# fish completion for dorvalex-cli: options, --on-conflict values, the rules file, folders.

complete -c dorvalex-cli -f -a '(__fish_complete_directories (commandline -ct))'
complete -c dorvalex-cli -s n -l dry-run -d 'Show what a run would do, and touch nothing'
complete -c dorvalex-cli -l copy -d 'Keep the originals: copy instead of move'
complete -c dorvalex-cli -l rules -r -F -d 'The rules file, only read'
complete -c dorvalex-cli -l on-conflict -x -a 'rename replace skip' -d 'When the target name is taken'
complete -c dorvalex-cli -l no-create-folders -d 'Leave files whose destination folder is missing'
complete -c dorvalex-cli -l watch -d 'Sort now, then on every change'
complete -c dorvalex-cli -l check -d 'Show what a run does with each line of the rules file'
complete -c dorvalex-cli -l json -d 'One JSON object per line on stdout'
complete -c dorvalex-cli -s v -l verbose -d 'A line per file also on a terminal'
complete -c dorvalex-cli -s q -l quiet -d 'Errors only'
complete -c dorvalex-cli -s h -l help -d 'Show the help and exit'
complete -c dorvalex-cli -s V -l version -d 'Show the version and exit'
