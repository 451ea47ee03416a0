"""WebKitWebDriver session on the program: the driver starts `launcher` (the program, or a
script that runs it) with --automation and drives its window."""
from selenium import webdriver


def drive_program(launcher, driver_log):
    options = webdriver.WebKitGTKOptions()
    options.binary_location = str(launcher)
    options.add_argument("--automation")
    options.set_capability("browserName", "Kestrel_Assistant")
    return webdriver.WebKitGTK(executable_path="WebKitWebDriver", options=options,
                               service_log_path=str(driver_log))
