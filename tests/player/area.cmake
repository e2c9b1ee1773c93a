# The own-window tests close a window as a window manager does, through Xlib.
target_link_libraries(test_player PRIVATE X11)
