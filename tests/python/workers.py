"""What the multiprocessing test runs in its worker processes (a module of
its own, so that the workers can import it)."""


def ground_points(cam, x, y):
    return cam.ground_points(x, y, threads=1)


def describe(cam):
    return cam.ground_points(640.0, 100.0), cam.pose, cam.intrinsics
