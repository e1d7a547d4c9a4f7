# The Qt program: entry, shell, tray, window.
