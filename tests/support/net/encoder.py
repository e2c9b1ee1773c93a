"""The live encoder of the test sources: ffmpeg paced at real time (-re), x264 tuned for zero
latency with one slice per picture, AAC sound, a key picture every GOP.

A test picture (testsrc) carries its send time: a band of 32 cells of 16x16 pixels at its top
left, white for 1 and black for 0, cell 0 first. Cells 0-23 hold the wall clock in ms modulo
2^24 when the picture left the filter graph, cells 24-31 that value modulo 251, so that a
reader can throw away a band it misread. A grabbed screen (x11grab) carries whatever the
screen shows.
"""

import ctypes

WIDTH, HEIGHT = 640, 360
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For subprocess's preexec_fn: the part is killed when its starter goes, in any way
    (also while the source is held still, when a SIGTERM would wait)."""
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, 9)

# The band of the send time, painted on a copy of its strip; the time is put into the
# picture's timestamp first (wall clock in ms) and the frame count afterwards.
STAMP = ("st(0,mod(floor(T*1000+0.5),16777216));st(1,floor(X/16));"
         "if(lt(ld(1),24),mod(floor(ld(0)/pow(2,ld(1))),2),"
         "mod(floor(mod(ld(0),251)/pow(2,ld(1)-24)),2))*219+16")


def video_input(spec, fps):
    """ffmpeg's input arguments and whether the pictures get the stamp."""
    if spec == "testsrc":
        return ["-re", "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={fps}"], True
    if spec.startswith("x11grab:"):
        # x11grab:DISPLAY+X,Y,WxH
        where = spec[len("x11grab:"):]
        display, _, rest = where.partition("+")
        offset, _, size = rest.rpartition(",")
        if not display or not offset or "x" not in size:
            raise ValueError(f"bad input {spec!r}: expected x11grab:DISPLAY+X,Y,WxH")
        return ["-f", "x11grab", "-framerate", str(fps), "-video_size", size,
                "-i", f"{display}+{offset}"], False
    raise ValueError(f"bad input {spec!r}: expected testsrc or x11grab:DISPLAY+X,Y,WxH")


def inputs(spec, fps, sound=True):
    """The input arguments and the map of the video: the stamped test picture or the screen,
    and a 440 Hz tone."""
    args, stamped = video_input(spec, fps)
    if sound:
        args += ["-re", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"]
    if not stamped:
        return args, ["-map", "0:v"]
    args += ["-filter_complex",
             "[0:v]settb=1/1000,setpts=RTCTIME/1000,split[a][b];"
             f"[b]crop=512:16:0:0,geq=lum='{STAMP}':cb=128:cr=128[s];"
             f"[a][s]overlay=0:0,settb=1/{fps},setpts=N[v]"]
    return args, ["-map", "[v]"]


def h264(fps, gop):
    # One thread: x264's sliced threads would cut each picture into one slice per thread.
    return ["-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-threads", "1",
            "-pix_fmt", "yuv420p", "-g", str(gop * fps), "-keyint_min", str(gop * fps),
            "-sc_threshold", "0"]


def mjpeg():
    return ["-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p"]


def aac():
    return ["-map", "1:a", "-c:a", "aac", "-b:a", "96k", "-ac", "2"]


FFMPEG = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "warning"]

# MPEG-TS sent as it is made: every packet flushed, no mux delay.
MPEGTS = ["-f", "mpegts", "-flush_packets", "1", "-muxdelay", "0", "-muxpreload", "0"]


def single(spec, fps, gop, output, sound=True):
    """ffmpeg for one output of H.264 (and AAC): the whole command line."""
    args, vmap = inputs(spec, fps, sound)
    return FFMPEG + args + vmap + h264(fps, gop) + (aac() if sound else []) + output
