# fish completion for kelp_partition_tool
set -l commands dump verify export diff map size deps check batch convert build
complete -c kelp_partition_tool -f
complete -c kelp_partition_tool -s h -l help -d 'Show help'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'Show the version'

# One line per command.
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a dump -d 'Show an image page by page'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Report every format violation'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a export -d 'Write the content as CSV or JSON'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a diff -d 'Compare the content of two images'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a map -d 'Write an HTML map of an image'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a size -d 'Smallest partition size for a CSV file'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a deps -d 'Depfile of an image made from a CSV file'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a check -d 'Every problem of a CSV file'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a batch -d 'One image per device from a values table'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a convert -d 'Convert to and from Intel HEX'
complete -c kelp_partition_tool -n "not __fish_seen_subcommand_from $commands" -a build -d 'Build an image from a content document'

# Files as arguments once a command is chosen.
complete -c kelp_partition_tool -n "__fish_seen_subcommand_from $commands" -F

# One line per option: the commands that take it and what its value can be.
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from dump verify export diff map' -l key -r -F -d 'Keys file'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from diff' -l key-a -r -F -d 'Keys file of the first image'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from diff' -l key-b -r -F -d 'Keys file of the second image'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from dump verify diff size check' -l format -x -a 'text json' -d 'Output form'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from export batch' -l format -x -a 'csv json' -d 'Output form'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from dump verify export diff map' -l offset -x -d 'Start of the partition in the file'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from dump verify export diff map' -l length -x -d 'Bytes of the partition'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from diff' -l offset-a -x -d 'Start of the first partition in its file'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from diff' -l length-a -x -d 'Bytes of the first partition'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from diff' -l offset-b -x -d 'Start of the second partition in its file'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from diff' -l length-b -x -d 'Bytes of the second partition'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from export deps map build' -s o -l output -r -F -d 'File to write'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from size check batch build' -l version -x -a '1 2' -d 'Format version'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from deps' -l target -r -F -d 'The image the CSV file makes'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from deps' -l link-dir -x -a '(__fish_complete_directories)' -d 'Directory of links'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from check convert' -l size -x -d 'Partition size'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from check' -l strict -d 'Exit 1 on warnings too'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from batch' -l id-column -x -d 'Column naming each device'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from batch' -l outdir -x -a '(__fish_complete_directories)' -d 'Directory for the outputs'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from batch' -l prefix -x -d 'Text before every file name'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from batch' -l keygen -d 'A new key per device'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from batch build' -l inputkey -r -F -d 'Keys file'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from batch' -s j -l jobs -x -d 'Devices built at once'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from batch' -l hex-address -x -d 'Also write Intel HEX at this address'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from convert' -l to -x -a 'ihex bin' -d 'Form to write'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from convert' -l address -x -d 'Address of the partition'
complete -c kelp_partition_tool -n '__fish_seen_subcommand_from convert' -l record-size -x -a '16 32' -d 'Data bytes per record'
