# Each test goes through the whole table of source kinds, and a case waits out a server that
# is gone for 5 s or a sender that stalls for 10 s: minutes, more on a loaded machine.
set(area_timeout 900)
