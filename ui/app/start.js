// Until the page is complete: shows that the window reaches the back end.
const shell = window.__TOLV__;
const status = document.getElementById("backend-status");

shell
  .invoke("check_ai_backend")
  .then((healthy) => {
    status.textContent = healthy ? "AI back end: connected" : "AI back end: not available";
  })
  .catch((message) => {
    status.textContent = "AI back end: " + message;
  });
