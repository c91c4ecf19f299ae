/** The notification pop-up window's view (pop-up mode of the page). */
export function NotificationPopup() {
  return <main className="desktop-notifications" />;
}
