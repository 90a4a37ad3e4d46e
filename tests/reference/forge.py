"""Signature windows with a chosen value, for fixtures.

The value is computed here independently of the programs, and a window is
forged by solving for its last four bytes.
"""


def _pair(index):
    low, high = index, 0
    for _ in range(8):
        carry = low & 1
        low >>= 1
        high >>= 1
        if carry:
            low ^= 0x8320
            high ^= 0xEDB8
    return low, high


_PAIRS = [_pair(i) for i in range(256)]
# The top bytes of the high halves are all different, as in a CRC table.
_BY_HIGH_TOP = {high >> 8: index for index, (low, high) in enumerate(_PAIRS)}


def _step(state, index):
    low, high = state
    pair_low, pair_high = _PAIRS[index]
    low = ((low >> 8) | ((high & 0xFF) << 8)) ^ pair_low
    high = ((high >> 8) - pair_high) & 0xFFFF
    return low, high


def _run(data, state=(0xFFFF, 0xFFFF)):
    for byte in data:
        state = _step(state, byte ^ (state[0] & 0xFF))
    return state


def checksum(data):
    """The signature value of data."""
    low, high = _run(data)
    return ((~low & 0xFFFF) << 16) | (~high & 0xFFFF)


def _solve(state, target):
    """Four indices that take state to target, or None.

    Only the high half decides which indices can end the run, so the last two
    are searched from the target backwards and the first two forwards.
    """
    low_goal, high_goal = target
    # For the last index, (H3 >> 8) = high_goal + pair_high must fit a byte.
    endings = [(i4, (high_goal + _PAIRS[i4][1]) & 0xFFFF) for i4 in range(256)]
    endings = [(i4, h3) for i4, h3 in endings if h3 < 256]
    for i1 in range(256):
        s1 = _step(state, i1)
        for i2 in range(256):
            s2 = _step(s1, i2)
            for i4, h3_top in endings:
                # (H2 >> 8) - pair_high has top byte h3_top only if the pair's
                # top byte is -h3_top or one less, by the borrow.
                for top in ((-h3_top) & 0xFF, (-h3_top - 1) & 0xFF):
                    i3 = _BY_HIGH_TOP[top]
                    s3 = _step(s2, i3)
                    if s3[1] >> 8 != h3_top:
                        continue
                    if _step(s3, i4) == target:
                        return [i1, i2, i3, i4]
    return None


def forge_window(value, text=b""):
    """75 bytes beginning with text (filled with spaces) whose value is value."""
    goal = (~(value >> 16) & 0xFFFF, ~value & 0xFFFF)
    head = (text + b" " * 71)[:71]
    for attempt in range(256):
        prefix = head[:70] + bytes([0x21 + attempt % 94])
        state = _run(prefix)
        indices = _solve(state, goal)
        if indices is None:
            continue
        tail = bytearray()
        for index in indices:
            tail.append(index ^ (state[0] & 0xFF))
            state = _step(state, index)
        window = prefix + bytes(tail)
        assert checksum(window) == value
        return window
    raise ValueError("no window found for %#x" % value)
