# The files of src/ packed into the AssetTable compiled into the program.
