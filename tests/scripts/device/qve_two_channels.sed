s/^\(WriteCommand() \|ReadCommand() \): [0-9]*\.[0-9]\{6\}$/\1: SECONDS/
