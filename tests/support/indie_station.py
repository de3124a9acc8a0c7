#!/usr/bin/env python3
"""A second, minimal CineStation, written from the protocol description alone.

It serves what the client relies on and nothing more: PH16 commands on port 7115 (reply
lines ending LF, a trailing backslash continuing a reply, "ERR" for refusals), the take
catalogue, each take's settings as leaves of its name, and a data session on port 7116
("attach", then "img" frames and "time" records on the data connection). Frames go over TCP
only: "ximg" is refused. It shares no code with reelbay-station, so that the client and our
own station cannot carry the same misreading unnoticed.

Frames are generated: pixel p of frame f holds the 10-bit code (3 * p + 37 * f) mod 1024,
packed four pixels to five bytes, big-endian, the first pixel in the most significant bits,
W * H * 5 / 4 bytes (rounded down) a frame, pixels numbered row-major over the frame.

Each take is recorded at 3000 frames a second with a 250 us exposure, its trigger at
1714055527.250000 s; "time" records (12 bytes) carry each frame's time to 1/65536 us.

Prints "ready" once it listens, and on stderr each refused request other than a "get" of a
setting it does not keep (the client asks for many and takes their defaults). --rate-limit
paces the frame bytes so that a test can stop a client part-way; --byte-log records every
data session and the frame bytes actually sent for each "img" request, so that a test can
tell what a client read. Standard library only.
"""

import argparse
import calendar
import os
import re
import socket
import struct
import sys
import threading
import time

CMD_PORT = 7115
DATA_PORT = 7116
MIB = 1048576

STATION_MODEL = "Phantom Indie 1"
STATION_SERIAL = 4242
MAGAZINE_ID = "IM-0007"
MAG_SIZE_KIB = 256 * 1024 ** 2  # magazine sizes are given in KiB (shown as GB after / 2^20)
RATE = 3000  # frames per second: a frame period of 333.33 us, so times carry fractions
EXPOSURE_US = 250
TRIGGER_SECS = 1714055527  # 2024-04-25 14:32:07 UTC
TRIGGER_MICROS = 250000
TIME_RECORD_BYTES = 12
MAX_REQUEST_FRAMES = 4096


def frame_code(p, frame):
    return (3 * p + 37 * frame) & 0x3FF


CODE_BITS = [format(code, "010b") for code in range(1024)]


def pack_frame(width, height, frame):
    """One frame's P10 bytes: the pixels' 10-bit codes one after another as a single
    big-endian bit stream (which is four pixels to five bytes, the first pixel in the most
    significant bits), a cut-short last group padded with zero bits and cut off."""
    pixels = width * height
    length = (pixels * 5) >> 2
    shift = 37 * frame
    bits = "".join(CODE_BITS[(3 * p + shift) & 0x3FF] for p in range(pixels))
    groups = (pixels + 3) // 4
    bits += "0" * (groups * 40 - len(bits))
    return int(bits, 2).to_bytes(groups * 5, "big")[:length]


class Take:
    def __init__(self, index, name, width, height, first, last):
        self.index = index
        self.name = name
        self.width = width
        self.height = height
        self.first = first
        self.last = last
        self.frame_bytes = (width * height * 5) >> 2
        self._frames = {}

    def frame(self, number):
        data = self._frames.get(number)
        if data is None:
            data = pack_frame(self.width, self.height, number)
            self._frames[number] = data
        return data

    def leaves(self):
        """Every setting the take answers, by its dotted path after the take's name."""
        return {
            "firstfr": str(self.first),
            "lastfr": str(self.last),
            "frsize": str(self.frame_bytes),
            "res": "%d x %d" % (self.width, self.height),
            "rate": str(RATE),
            "exp": str(EXPOSURE_US * 1000),
            "edrexp": "0",
            "ptframes": str(max(self.last, 0)),
            "trigtime.secs": str(TRIGGER_SECS),
            "trigtime.frac": str(TRIGGER_MICROS),
            "info.serial": str(STATION_SERIAL),
            "info.model": '"%s"' % STATION_MODEL,
            "info.cfa": "0",
            "info.hwver": "7",
            "info.swver": "812",
            "meta.name": '"%s"' % self.name,
            "adj.wbred": "1.25",
            "adj.wbblue": "1.5",
            "adj.gain": "1",
            "adj.gamma": "2.2",
            "adj.cmatrix": "1.2 -0.1 -0.1 -0.2 1.3 -0.1 0 -0.3 1.3",
            "adj.tone": "Indie 0 0 0.5 0.6 1 1",
        }

    def description(self):
        """The reply to "get fcN": a state of STR and the take's main values, over several
        continued lines, entries parted by commas or by line ends."""
        name = "fc%d" % self.index
        return (
            "%s : { state : STR \\\n"
            "  firstfr : %d \\\n"
            "  lastfr : %d, frsize : %d, \\\n"
            '  name : "%s", res : %d x %d, rate : %d, \\\n'
            "  trigtime : { secs : %d, frac : %d }, exp : %d, \\\n"
            '  model : "%s", serial : %d \\\n'
            "}\n"
            % (name, self.first, self.last, self.frame_bytes, self.name, self.width,
               self.height, RATE, TRIGGER_SECS, TRIGGER_MICROS, EXPOSURE_US * 1000,
               STATION_MODEL, STATION_SERIAL))

    def time_record(self, frame):
        """The frame's time record: big-endian u32 time since the start of the trigger's
        year in 10 ms units, u16 exposure in whole us, u16 us within the 10 ms unit shifted
        left by 2, u16 exposure fraction and u16 time fraction in 1/65536 us."""
        year = time.gmtime(TRIGGER_SECS).tm_year
        year_start = calendar.timegm((year, 1, 1, 0, 0, 0, 0, 0, 0))
        units = ((TRIGGER_SECS - year_start) * 1000000 + TRIGGER_MICROS) * 65536
        units += (frame * 65536 * 1000000) // RATE
        micros, fraction = divmod(units, 65536)
        tens, within = divmod(micros, 10000)
        return struct.pack(">IHHHH", tens, EXPOSURE_US, within << 2, 0, fraction)


class Station:
    def __init__(self, args):
        self.address = args.bind
        self.takes = [Take(0, "Indie", args.width, args.height, args.first_frame,
                           args.first_frame + args.take_frames - 1)]
        if args.takes > 1:
            half = max(args.take_frames // 2, 1)
            self.takes.append(Take(1, "Second", args.width, args.height, 0, half - 1))
        self.rate = args.rate_limit * MIB if args.rate_limit > 0 else 0
        self.byte_log = args.byte_log
        self.log_lock = threading.Lock()
        self.data = {}  # data connections not yet attached, by the client's port
        self.data_cond = threading.Condition()

    # --- listening -------------------------------------------------------------------

    def listener(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.address, port))
        s.listen(16)
        return s

    def serve(self):
        cmd = self.listener(CMD_PORT)
        data = self.listener(DATA_PORT)
        threading.Thread(target=self.accept_data, args=(data,), daemon=True).start()
        threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
        print("ready", flush=True)
        while True:
            conn, _ = cmd.accept()
            threading.Thread(target=self.command_connection, args=(conn,), daemon=True).start()

    def accept_data(self, listener):
        while True:
            conn, peer = listener.accept()
            with self.data_cond:
                self.data[peer[1]] = conn
                self.data_cond.notify_all()

    def take_data(self, port):
        """The data connection the client opened from port, once it has been accepted."""
        deadline = time.monotonic() + 5
        with self.data_cond:
            while port not in self.data:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.data_cond.wait(left)
            return self.data.pop(port)

    # --- one command connection ------------------------------------------------------

    def command_connection(self, conn):
        session = {"data": None}
        reader = conn.makefile("rb")
        try:
            for raw in reader:
                line = raw.decode("latin-1").replace("\r", "").rstrip("\n")
                reply, payload = self.answer(line.strip(), session)
                if reply.startswith("ERR") and not line.startswith("get "):
                    print("refused %r: %s" % (line, reply.strip()), file=sys.stderr, flush=True)
                conn.sendall(reply.encode("latin-1"))
                if payload is not None:
                    payload()
        except (OSError, ValueError):
            pass
        finally:
            if session["data"] is not None:
                session["data"].close()
            reader.close()
            conn.close()

    def answer(self, line, session):
        """The reply text to one command, and what to send on the data connection after it."""
        verb, _, rest = line.partition(" ")
        if verb == "get":
            return self.get(rest.strip()), None
        if verb in ("attach", "img", "time", "ximg"):
            fields = dict(re.findall(r"(\w+)\s*:\s*([^,}\s]+)", rest))
            return getattr(self, "request_" + verb)(fields, session)
        return "ERR unknown command\n", None

    def get(self, path):
        summary = {
            "mag.takes": "takes : %d\n" % len(self.takes),
            "info.model": 'model : "%s"\n' % STATION_MODEL,
            "info.serial": "serial : %d\n" % STATION_SERIAL,
            "mag.id": 'id : "%s"\n' % MAGAZINE_ID,
            "mag.size": "size : %d\n" % MAG_SIZE_KIB,
            "mag.used": "used : %d\n" % (sum(t.frame_bytes * (t.last - t.first + 1)
                                             for t in self.takes) // 1024),
        }
        if path in summary:
            return summary[path]
        name, _, leaf = path.partition(".")
        take = self.take_named(name)
        if take is None:
            return "ERR no such take\n"
        if leaf == "":
            return take.description()
        if leaf == "meta":
            return 'meta : { name : "%s" }\n' % take.name
        value = take.leaves().get(leaf)
        if value is None:
            return "ERR unknown setting\n"
        return "%s : %s\n" % (leaf.rpartition(".")[2], value)

    def take_named(self, name):
        m = re.fullmatch(r"fc(\d+)", name)
        if not m:
            return None
        return self.take_numbered(m.group(1))

    def take_numbered(self, text):
        for take in self.takes:
            if str(take.index) == text:
                return take
        return None

    def requested_frames(self, fields):
        """The take and frames a request names, or None when it names none of ours."""
        take = self.take_numbered(fields.get("cine", ""))
        if take is None or fields.get("from") != "mag":
            return None
        try:
            start = int(fields["start"])
            count = int(fields["cnt"])
        except (KeyError, ValueError):
            return None
        if count < 1 or count > MAX_REQUEST_FRAMES:
            return None
        if start < take.first or start + count - 1 > take.last:
            return None
        return take, start, count

    def request_attach(self, fields, session):
        try:
            port = int(fields["port"])
        except (KeyError, ValueError):
            return "ERR attach needs a port\n", None
        conn = self.take_data(port)
        if conn is None:
            return "ERR no data connection from that port\n", None
        if session["data"] is not None:
            session["data"].close()
        session["data"] = conn
        session["port"] = port
        self.log("attach %d" % port)
        return "Ok! attached\n", None

    def request_img(self, fields, session):
        wanted = self.requested_frames(fields)
        if session["data"] is None:
            return "ERR not attached\n", None
        if wanted is None or fields.get("fmt") != "P10":
            return "ERR bad frame request\n", None
        take, start, count = wanted

        def send():
            sent = [0]
            try:
                for number in range(start, start + count):
                    self.send_paced(session["data"], take.frame(number), sent)
            finally:
                self.log("img %d %d %d %d %d" % (session["port"], take.index, start, count,
                                                 sent[0]))
        return "Ok! img\n", send

    def request_time(self, fields, session):
        wanted = self.requested_frames(fields)
        if session["data"] is None:
            return "ERR not attached\n", None
        if wanted is None:
            return "ERR bad time request\n", None
        take, start, count = wanted
        records = b"".join(take.time_record(f) for f in range(start, start + count))

        def send():
            session["data"].sendall(records)
        return "Ok! time, cnt : %d, size : %d\n" % (count, TIME_RECORD_BYTES), send

    def request_ximg(self, fields, session):
        return "ERR ximg not served, use img\n", None

    # --- sending ---------------------------------------------------------------------

    def send_paced(self, conn, data, counter):
        """Sends data no faster than the rate limit, adding each piece sent to counter[0]
        (so that a connection failing part-way still leaves the count of what went)."""
        view = memoryview(data)
        done = 0
        while done < len(view):
            began = time.monotonic()
            n = conn.send(view[done:done + 16384])
            done += n
            counter[0] += n
            if self.rate:
                pause = n / self.rate - (time.monotonic() - began)
                if pause > 0:
                    time.sleep(pause)

    def log(self, text):
        if not self.byte_log:
            return
        with self.log_lock:
            with open(self.byte_log, "a") as f:
                f.write(text + "\n")


def exit_with_parent(parent):
    """Ends the station once the process that started it is gone (a test that crashed
    or was killed), so that no station outlives its test."""
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bind", required=True, help="loopback address to listen on")
    parser.add_argument("--take-frames", type=int, default=40)
    parser.add_argument("--first-frame", type=int, default=-10)
    parser.add_argument("--width", type=int, default=64)
    parser.add_argument("--height", type=int, default=48)
    parser.add_argument("--takes", type=int, choices=(1, 2), default=1)
    parser.add_argument("--rate-limit", type=float, default=0, help="MB/s of frame data")
    parser.add_argument("--byte-log",
                        help='file getting a line "attach PORT" for each data session and '
                        '"img PORT TAKE START COUNT BYTES" for the frame bytes of each img '
                        'request (PORT: the client\'s port of the data connection)')
    args = parser.parse_args()
    if not args.bind.startswith("127."):
        parser.error("--bind takes a loopback address (127.x.y.z)")
    if args.take_frames < 1 or args.width < 1 or args.height < 1:
        parser.error("--take-frames, --width and --height must be positive")
    try:
        Station(args).serve()
    except KeyboardInterrupt:
        pass
    except OSError as e:
        print("indie station: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
