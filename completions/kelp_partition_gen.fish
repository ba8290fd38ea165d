# fish completion for kelp_partition_gen
set -l commands generate generate-key encrypt decrypt
complete -c kelp_partition_gen -f
complete -c kelp_partition_gen -s h -l help -d 'Show help'

# One line per command.
complete -c kelp_partition_gen -n "not __fish_seen_subcommand_from $commands" -a generate -d 'Generate a partition image'
complete -c kelp_partition_gen -n "not __fish_seen_subcommand_from $commands" -a generate-key -d 'Generate a keys file'
complete -c kelp_partition_gen -n "not __fish_seen_subcommand_from $commands" -a encrypt -d 'Generate an encrypted partition image'
complete -c kelp_partition_gen -n "not __fish_seen_subcommand_from $commands" -a decrypt -d 'Decrypt an encrypted partition image'

complete -c kelp_partition_gen -n "__fish_seen_subcommand_from generate encrypt decrypt" -F

# One line per option.
complete -c kelp_partition_gen -n '__fish_seen_subcommand_from generate encrypt' -l version -x -a '1 2' -d 'Format version'
complete -c kelp_partition_gen -n "__fish_seen_subcommand_from $commands" -l outdir -x -a '(__fish_complete_directories)' -d 'Output directory'
complete -c kelp_partition_gen -n '__fish_seen_subcommand_from encrypt' -l keygen -d 'Generate a key'
complete -c kelp_partition_gen -n '__fish_seen_subcommand_from generate-key encrypt' -l keyfile -r -F -d 'Keys file to write'
complete -c kelp_partition_gen -n '__fish_seen_subcommand_from encrypt' -l inputkey -r -F -d 'Keys file to encrypt with'
