"""A home of another user's, for the programs that root runs there (as sudo -E
does): a folder made under TMPDIR and given to `nobody`; beside it two
vaults for the user's links to lead to, one that only root may enter and one
that root's group may enter too, holding files of root's; and a folder of
root's for the runtime state, which is not the home's."""
import os
import pwd
import shutil
import stat
import tempfile

USER = pwd.getpwuid(65534)
OWNER = (USER.pw_uid, USER.pw_gid)


def why_not_possible():
    """Why the fixture cannot be made here (None when it can)."""
    if os.geteuid() != 0:
        return "acting in another user's home needs root"
    at = os.path.realpath(tempfile.gettempdir())
    while True:
        if not os.stat(at).st_mode & stat.S_IXOTH:
            return at + " does not let other users through"
        if at == "/":
            return None
        at = os.path.dirname(at)


class UsersHome:
    def __init__(self):
        # Short names: a local socket in the home's lock folder must fit in a
        # socket address (107 bytes) with the name Qt gives it while it makes
        # it, under the deep temporary folders of the builds.
        self.base = tempfile.mkdtemp(prefix="u")
        os.chmod(self.base, 0o711)
        self.home = self._folder("h", 0o700, OWNER)
        self.vault = self._folder("vault", 0o700, (0, 0))
        self.group_vault = self._folder("group-vault", 0o750, (0, 0))
        self.runtime = self._folder("runtime", 0o700, (0, 0))

    def _folder(self, name, mode, owner):
        path = os.path.join(self.base, name)
        os.mkdir(path, mode)
        os.chown(path, *owner)
        return path

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def give_the_home_to_root(self):
        """Makes the home root's, as a chroot's home or a managed desktop's is, that
        others may pass through; what the user owns lies in folders of the user's in it."""
        os.chown(self.home, 0, 0)
        os.chmod(self.home, 0o755)

    def user_folders(self, *parts):
        """Makes the folders `parts` in the home as the user's own; returns the last."""
        at = self.home
        for part in parts:
            at = os.path.join(at, part)
            if not os.path.isdir(at):
                os.mkdir(at, 0o700)
                os.chown(at, *OWNER)
        return at

    def user_link(self, target, *parts):
        """The user's link at `parts` in the home (its folder made) to `target`."""
        self.user_folders(*parts[:-1])
        link = self.path(*parts)
        os.symlink(target, link)
        os.lchown(link, *OWNER)
        return link

    def root_file(self, name, text, group=False):
        """A file of root's in the vault (its folders made, 0700), readable by
        root alone; with `group`, in the group's vault, readable by root's group (0640)."""
        path = os.path.join(self.group_vault if group else self.vault, name)
        os.makedirs(os.path.dirname(path), mode=0o750 if group else 0o700, exist_ok=True)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
        os.chmod(path, 0o640 if group else 0o600)
        return path

    def vault_state(self):
        """Every entry of the two vaults: kind, mode, owner, modification time,
        inode and the content of each file, so that a write or a replacement shows."""
        state = {}
        for vault in (self.vault, self.group_vault):
            for folder, dirs, files in os.walk(vault):
                for name in dirs + files:
                    path = os.path.join(folder, name)
                    st = os.lstat(path)
                    content = None
                    if stat.S_ISREG(st.st_mode):
                        with open(path, "rb") as fh:
                            content = fh.read()
                    state[os.path.relpath(path, self.base)] = (st.st_mode, st.st_uid, st.st_gid,
                                                               st.st_mtime_ns, st.st_ino, content)
        return state

    def not_the_users(self, *under):
        """The entries of the home, or of its folder `under` (itself included,
        links not followed), that are not the user's own, as (path, uid, gid)."""
        found = set()
        for folder, dirs, files in os.walk(self.path(*under)):
            for path in [folder] + [os.path.join(folder, name) for name in dirs + files]:
                st = os.lstat(path)
                if (st.st_uid, st.st_gid) != OWNER:
                    found.add((os.path.relpath(path, self.home), st.st_uid, st.st_gid))
        return sorted(found)

    def files_holding(self, text):
        """The regular files of the home whose content holds `text`."""
        found = []
        for folder, _, files in os.walk(self.home):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as fh:
                        if text.encode() in fh.read():
                            found.append(os.path.relpath(path, self.home))
        return found
