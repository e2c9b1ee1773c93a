#!/usr/bin/python3
"""GStreamer's RTSP server for the tests, at rtsp://127.0.0.1:PORT/live: H.264 and AAC of the
MPEG-TS that the encoder sends to 127.0.0.1:FEED_PORT over UDP, payloaded again as RTP. Every
client shares one pipeline; a client may ask for RTP over UDP or over TCP (interleaved).

    rtsp-server.py PORT FEED_PORT
"""
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

# tsdemux waits by default before it hands packets on; a camera does not.
PIPELINE = (
    "( udpsrc address=127.0.0.1 port={feed} buffer-size=2097152 "
    "caps=\"video/mpegts,systemstream=(boolean)true,packetsize=(int)188\" "
    "! tsdemux name=d latency=0 "
    "d. ! queue max-size-time=0 max-size-buffers=0 ! h264parse config-interval=-1 "
    "! rtph264pay name=pay0 pt=96 config-interval=-1 "
    "d. ! queue max-size-time=0 max-size-buffers=0 ! aacparse "
    "! rtpmp4gpay name=pay1 pt=97 )"
)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: rtsp-server.py PORT FEED_PORT")
    port, feed = int(sys.argv[1]), int(sys.argv[2])
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(PIPELINE.format(feed=feed))
    factory.set_shared(True)
    factory.set_latency(0)
    server.get_mount_points().add_factory("/live", factory)
    if server.attach(None) == 0:
        sys.exit(f"rtsp-server: cannot listen on 127.0.0.1:{port}")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
