# The built-in clips of app/sounds/<pack>/ compiled into thudwick_core.
