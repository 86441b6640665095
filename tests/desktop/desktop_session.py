"""What the desktop tests written in Python share: failures gathered, and a session of their own
(a private folder, an X server, a D-Bus session bus and what is started on them), all stopped at
the end, every wait bounded."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

FAILURES = []


def check(ok, what):
    if not ok:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def read_fd_line(fd, timeout):
    end = time.time() + timeout
    data = b""
    os.set_blocking(fd, False)
    while time.time() < end and not data.endswith(b"\n"):
        try:
            chunk = os.read(fd, 256)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            time.sleep(0.05)
    return data.decode().strip()


class Session:
    def __init__(self, prefix):
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        os.chmod(self.tmp, 0o700)
        self.started = []

    def start(self, argv, env=None, pass_fds=(), log=None):
        """Starts argv; with log, its standard error goes to that file of the private folder, for
        what_it_said(log)."""
        err = open(os.path.join(self.tmp, log), "w") if log else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=env, pass_fds=pass_fds, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        if log:
            err.close()
        self.started.append(p)
        return p

    def what_it_said(self, log):
        """The last lines a process started with log wrote to its standard error."""
        try:
            with open(os.path.join(self.tmp, log), errors="replace") as f:
                return "".join(f.readlines()[-10:]).strip()
        except OSError as e:
            return str(e)

    def start_display_and_bus(self, screen):
        """Xvfb and a session bus; the display (":" when none) and the bus's address ("" when none)."""
        r, w = os.pipe()
        # -noreset: else the server starts afresh whenever its last client leaves (a host's probe of
        # the display, xdotool), and the next client to come meanwhile is refused.
        self.start(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                   pass_fds=(w,))
        os.close(w)
        display = ":" + read_fd_line(r, 20)
        r, w = os.pipe()
        # The accessibility bus that this bus starts puts its socket under XDG_RUNTIME_DIR, or else
        # under HOME, where another test's would take its place: both private.
        self.start(["dbus-daemon", "--session", "--nofork", "--address=unix:path=%s/bus" % self.tmp,
                    "--print-address=%d" % w], pass_fds=(w,),
                   env=dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=self.tmp,
                            HOME=os.path.join(self.tmp, "home")))
        os.close(w)
        return display, read_fd_line(r, 20)

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)
